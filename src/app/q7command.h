#pragma once

// "tdtool --q7 (-p N | --batch FILE) [options] [NAME=VALUE ...]": provisions Q7 barcode
// devices with the page's core. With -p one device on that port; with --batch every pending
// row of the workbook goes to the next device found on any serial port whose serial number
// has not been served, until the rows are done or Ctrl-C. NAME is an element of the device
// ("merchant-id", "union-content", "trade-amount" in yuan, "static2-pay-address",
// "union-pay-icon" with a .bmp path, ...): giving it ticks its box. Status lines go to
// standard error, one JSON object with the run's result to standard output. Exit 0 on
// success, 1 when the run failed, 2 on a usage error.
int RunQ7Command(int argc, char** argv);
