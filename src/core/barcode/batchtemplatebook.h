#pragma once
// The batch template workbook ("导出"): one sheet per template, named like it, row 1 the
// parameter display names, row 2 the current values where they are not empty; every cell is
// text.
#include "barcode/barcodetemplate.h"

#include <string>
#include <vector>

bool WriteBatchTemplateBook(const std::vector<BARCODE_DATA>& templates, const std::string& path,
                            std::string& error);
