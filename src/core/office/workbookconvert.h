#pragma once
// The two workbook tasks operators run from the command line: printing a sheet as CSV, and
// converting a .csv, .xls or .xlsx file into a .xls workbook whose cells are all text.
#include "office/worksheet.h"

#include <cstdio>
#include <string>

// The sheet from row 1 and column 1 to its last used row and column as RFC 4180 CSV (UTF-8,
// CRLF line ends; fields with a comma, quote, CR or LF are quoted, quotes doubled). Returns
// false when writing fails.
bool WriteSheetCsv(const WorkSheet& sheet, std::FILE* out);

// A name the .xls format accepts, made from any text: forbidden characters ([]:*?/\) become
// "_", apostrophes at either end go, the name is cut to 31 UTF-16 units, and an empty
// result becomes fallback.
std::string XlsSheetName(const std::string& name, const std::string& fallback);

struct WORKBOOK_CONVERSION {
    int sheets = 0;
    size_t cells = 0;
};

// Reads input (by content), marks every cell as text, names each sheet after the input's
// sheet (or the file, for CSV) in a form .xls allows, unique without regard to case, and
// writes output, which must end in ".xls". On failure *error says why.
bool ConvertWorkbookToXls(const std::string& input, const std::string& output, WORKBOOK_CONVERSION* result,
                          std::string* error);
