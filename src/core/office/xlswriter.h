#pragma once
// Writes WORKBOOK_DATA as a BIFF8 .xls workbook in an OLE2 compound file (libgsf): workbook
// globals, one shared-string table, every cell as a string (LABELSST), cells formatted as
// text ("@") where marked, column widths, sheet names in Unicode. Nothing else of the format
// is written. The file is written beside the target and renamed over it, so a failed save
// leaves an existing file as it was.
#include "office/worksheet.h"

#include <string>

// The .xls format holds 65536 rows and 256 columns per sheet.
inline constexpr uint32_t kXlsMaxRows = 65536;
inline constexpr uint32_t kXlsMaxColumns = 256;

// 1 to 31 characters, none of []:*?/\, not starting or ending with an apostrophe.
bool IsValidSheetName(const std::string& name);

bool WriteXlsWorkbook(const std::string& path, const WORKBOOK_DATA& book, std::string* error);
