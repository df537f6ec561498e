#pragma once
// The parameters of a barcode template as the page edits them: one row per child of the param
// element (except the generated bitmaps), named by the display names of param_info, and the
// parameter set sent to the terminal.
#include "barcode/barcodetemplate.h"

#include <string>
#include <vector>

inline const char* const kParamMerchantId = "__mech_id__";
inline const char* const kParamTitle = "__title__";
inline const char* const kParamFooter = "__footer__";
inline const char* const kParamTitleBmp = "__title_bmp__";
inline const char* const kParamFooterBmp = "__footer_bmp__";

struct BARCODE_PARAM_ROW {
    std::string key;    // element name
    std::string name;   // display name (the key when param_info names none)
    std::string value;
};

// The rows of the record's param element, display names from param_info's params entries.
std::vector<BARCODE_PARAM_ROW> BarcodeParamRows(const BARCODE_DATA& data);

// Rebuilds the record's param XML from the rows, in their order (values escaped as XML text).
void SetBarcodeParamRows(BARCODE_DATA& data, const std::vector<BARCODE_PARAM_ROW>& rows);

// The row of a key, or null.
const BARCODE_PARAM_ROW* FindParamRow(const std::vector<BARCODE_PARAM_ROW>& rows, const std::string& key);

// The parameter set for the terminal: param_info XML followed by the param XML. With the
// generate-bitmap flag, __title_bmp__ holds the text bitmap of __title__ (maximum width the
// screen width, maximum height the maximum title height) when that height is above 0 and
// __title__ exists, and is removed otherwise; __footer_bmp__ likewise. Without the flag both
// are removed. False with an error text when a bitmap cannot be made. logs (when given)
// receives a line per bitmap naming the fonts and size it was drawn with.
bool BarcodeParamContent(const BARCODE_DATA& data, std::string& content, std::string& error,
                         std::vector<std::string>* logs = nullptr);
