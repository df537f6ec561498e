#pragma once

// "tdtool --barcode (-p N | --tcp HOST:PORT) ...": one download to a barcode template device,
// the result as one JSON object. "tdtool --barcode-batch --records WORKBOOK ...": the batch over
// the serial ports, one JSON line per device and a summary line; stops on SIGINT/SIGTERM.
// Both run the page's core code; exit 0 only on success.
int RunBarcodeCommand(int argc, char** argv);
int RunBarcodeBatchCommand(int argc, char** argv);
