#pragma once
// The download to one barcode template device, on a link the caller gives (opened here when
// closed, closed at the end): handshake, serial number (0xA6), optionally the clock, every
// listed template (layout and parameter set, after the card authorisation when a layout or key
// material goes), the merchant keys (0xB5), the export of the merchant public key or its
// certificate (0xB6) into the certificate folder, the boot logo (file type 6), and the end-of-
// operation notice (0xA7).
//
// It runs on the caller's thread and talks to its owner only through BarcodeDeviceOwner.
#include "barcode/barcodeowner.h"
#include "barcode/barcodetemplate.h"
#include "link/commlink.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

enum BARCODE_EXPORT_KIND { kExportNone = 0, kExportPublicKey = 1, kExportCertificate = 2 };

struct BARCODE_DOWNLOAD_OPTIONS {
    bool setClock = false;
    BARCODE_EXPORT_KIND exportKind = kExportNone;
    std::string bootLogoPath;     // empty: no boot logo
    std::string certFolder;       // where exported keys are written
    bool batch = false;
    // Batch: serial numbers served in this batch; such a device is not written again.
    const std::set<std::string>* servedSerials = nullptr;
    // Batch with a data workbook: its template sheets, for a refresh from the terminal.
    const std::vector<std::string>* workbookSheets = nullptr;
    // Batch: called after the templates were read back from the terminal, before anything is
    // sent, so that the current record can be filled into them again.
    std::function<void()> templatesRefreshed;
    const StopFlag* stop = nullptr;
    // Pause after a failure that followed a good handshake (the device shows its state).
    int failurePauseMs = 1500;
};

// Display names and values of a template's merchant number, title and footer, for the result
// workbook.
struct BARCODE_RESULT_VALUES {
    std::string templateName;
    std::string names[3];
    std::string values[3];
};

struct BARCODE_DOWNLOAD_RESULT {
    bool success = false;
    std::string serial;
    std::string keyFileName;      // exported key file (name only), empty when none
    std::string error;
    std::vector<BARCODE_RESULT_VALUES> values;
};

// Port text of log lines: "COM[%u] %s", or "COM[path] %s" for a port opened by its path.
std::string BarcodePortLine(const COMM_LINK* link, const char* text);

bool DownloadBarcodeDevice(COMM_LINK* link, std::vector<BARCODE_DATA>& templates,
                           const BARCODE_DOWNLOAD_OPTIONS& options, BarcodeDeviceOwner& owner,
                           BARCODE_DOWNLOAD_RESULT& result);
