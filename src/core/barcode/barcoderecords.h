#pragma once
// The batch data workbook of the barcode template page: one sheet per template (named like
// it) whose row 1 holds the parameters' display names and, optionally, "证书ID", "私钥" and
// "公钥"; rows 2 and following hold one record each. An optional sheet "Template" whose first
// row has a column "Templates" carries the template files themselves, one per cell below.
#include "barcode/barcodetemplate.h"
#include "office/excelunit.h"

#include <cstdint>
#include <string>
#include <vector>

inline const char* const kRecordTemplateSheet = "Template";
inline const char* const kRecordTemplatesHeader = "Templates";

class BarcodeRecordBook {
public:
    // Reads the workbook. With a "Template" sheet the templates are replaced by the ones it
    // carries; without one, templates that have no sheet are removed. The record count is the
    // largest number of data rows over the template sheets. False with an error text when the
    // file cannot be read or a carried template is not a template file.
    bool Open(const std::string& path, std::vector<BARCODE_DATA>& templates, std::string& error);
    void Close();
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }
    uint64_t Count() const { return count_; }

    // The template sheet names (every sheet but "Template"), in workbook order.
    std::vector<std::string> TemplateSheetNames() const;

    // Fills every template from record n (1..Count()): each parameter row takes the cell of
    // row n + 1 in the column headed by its display name; certificate id, private and public
    // key from their columns (empty when absent); the param XML is rebuilt. False, and nothing
    // changes, when n is outside 1..Count().
    bool ApplyRecord(uint64_t n, std::vector<BARCODE_DATA>& templates) const;

private:
    std::string CellUnderHeader(const std::string& sheet, const std::string& header, uint64_t n) const;

    mutable TExcelUnit book_;  // selecting a sheet changes only which one is read
    bool open_ = false;
    std::string path_;
    uint64_t count_ = 0;
};
