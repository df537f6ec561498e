#pragma once
// Template contents to and from a barcode template device, with the log lines and error texts
// of the page: a content download (0xB0 + 0xB1 blocks), a parameter-set upload (0xB3 + 0xB4
// blocks, checked against its announced size and digest) and the refresh of the template list
// from the terminal (0xB2, then every parameter set).
#include "barcode/barcodeowner.h"
#include "barcode/barcodetemplate.h"
#include "link/commlink.h"

#include <string>
#include <vector>

// Sends content of type '0' (layout) or '1' (parameter set) under name; name and content are
// the device's bytes (in the code page). An empty content fails as 0xB1 with code -1.
bool DownloadBarcodeContent(COMM_LINK* link, char type, const std::string& name,
                            const std::string& content, BarcodeDeviceOwner& owner, std::string& error);

// Reads the parameter set of name (the device's bytes) back from the terminal, as the device's
// bytes.
bool UploadBarcodeParams(COMM_LINK* link, const std::string& name, std::string& content,
                         BarcodeDeviceOwner& owner, std::string& error);

// Replaces templates by the terminal's: the names of its list (or, when workbookSheets is
// given, those sheet names, each of which the terminal must hold), each with its parameter
// set and no layout, read from the code page. On failure templates are left as they were.
bool RefreshBarcodeTemplates(COMM_LINK* link, const std::vector<std::string>* workbookSheets,
                             std::vector<BARCODE_DATA>& templates, BarcodeDeviceOwner& owner,
                             std::string& error);

// The text of a failed template command: "扫码交易指令[0X%X]失败，返回码[%d]".
std::string BarcodeCommandFailure(uint8_t code, int32_t result);
