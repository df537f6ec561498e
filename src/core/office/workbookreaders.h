#pragma once
// Readers of the three workbook formats into WORKBOOK_DATA. Each returns false with a short
// English reason in *error for a file it cannot read; none throws. Every cell comes back as
// the text a spreadsheet shows for it (numbers in shortest form, dates as ISO text); empty
// cells are not stored.
#include "office/worksheet.h"

#include <string>

// False with "cannot open file" or "file too large" when the file is missing or above the
// limit's size.
bool WorkbookFileSizeWithin(const std::string& path, const WORKBOOK_LIMITS& limits,
                            std::string& error);

// Legacy .xls (BIFF5/BIFF8 in an OLE2 compound file), through XlsBook (office/xlsbook.h),
// worksheets only.
bool ReadXlsWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                     const WORKBOOK_LIMITS& limits = {});

// Office Open XML .xlsx: shared and inline strings, numbers, booleans, dates.
bool ReadXlsxWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                      const WORKBOOK_LIMITS& limits = {});

// Comma-separated text: UTF-8 with or without a byte-order mark, else GB18030; RFC 4180
// quoting (commas, doubled quotes and line breaks inside quoted fields). One sheet named
// after the file.
bool ReadCsvWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                     const WORKBOOK_LIMITS& limits = {});

// Chooses the reader by the file's content (an OLE2 or zip signature, or a bare BIFF record
// stream); text files are read as CSV only when the name ends in ".csv" or ".txt". A file
// with a workbook extension but other content is refused.
bool ReadWorkbookFile(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                      const WORKBOOK_LIMITS& limits = {});
