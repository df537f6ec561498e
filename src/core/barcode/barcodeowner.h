#pragma once
// What a barcode-device download needs from whoever runs it (the page or a headless command).
// The calls come from the thread that runs the download; the owner marshals them to its own
// thread where it has to.
#include "jobs/jobrequests.h"

#include <string>

class BarcodeDeviceOwner {
public:
    virtual ~BarcodeDeviceOwner() = default;

    // One line for the main log.
    virtual void Log(const std::string& line) = 0;

    // Authorises a template download (once per download, before the first layout or key
    // material): an authorisation card with the template-download right must be present, and
    // the identity write step (message 1030) runs with request, which carries the download's
    // link and barcodeHash. False with the text to report.
    virtual bool AuthoriseTemplateDownload(S_SET_TERMINAL& request, std::string& error) = 0;
};
