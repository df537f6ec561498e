// .xls through freexl: every worksheet of the workbook, its cells as text.
#include "office/cellvaluetext.h"
#include "office/workbookreaders.h"
#include "office/xlsdimensions.h"

#include <freexl.h>

#include <cstdio>
#include <filesystem>

namespace {

struct FreexlHandle {
    const void* handle = nullptr;
    ~FreexlHandle()
    {
        if (handle)
            freexl_close(handle);
    }
};

std::string CellText(const FreeXL_CellValue& value)
{
    switch (value.type) {
    case FREEXL_CELL_INT:
        return std::to_string(value.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return NumberText(value.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return value.value.text_value ? value.value.text_value : "";
    default:
        return {};
    }
}

bool ReadSheet(const void* handle, unsigned short index, WorkSheet& sheet, CellBudget& budget,
               std::string* error)
{
    if (freexl_select_active_worksheet(handle, index) != FREEXL_OK) {
        *error = "cannot select worksheet";
        return false;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        *error = "cannot read worksheet dimensions";
        return false;
    }
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK)
                continue;
            std::string text = CellText(value);
            if (text.empty())
                continue;
            if (!budget.Take(text.size())) {
                *error = "too many cells or too much text";
                return false;
            }
            sheet.Set(r + 1, c + 1u, std::move(text));
        }
    }
    sheet.Compact();
    return true;
}

} // namespace

bool ReadXlsWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                     const WORKBOOK_LIMITS& limits)
{
    std::string ignored;
    error = error ? error : &ignored;
    if (!WorkbookFileSizeWithin(path, limits, *error))
        return false;
    if (!XlsDeclaredCellsWithin(path, limits.maxCells, error))
        return false;
    FreexlHandle xls;
    int rc = freexl_open(path.c_str(), &xls.handle);
    // freexl 1.0.6 can report success without a handle for a workbook it could not parse.
    if (rc != FREEXL_OK || !xls.handle) {
        *error = rc != FREEXL_OK ? "not a readable .xls workbook (freexl " + std::to_string(rc) + ")"
                                 : "not a readable .xls workbook";
        return false;
    }
    unsigned int encrypted = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_PASSWORD, &encrypted) == FREEXL_OK &&
        encrypted == FREEXL_BIFF_OBFUSCATED) {
        *error = "workbook is password protected";
        return false;
    }
    unsigned int count = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
        *error = "cannot count worksheets";
        return false;
    }
    WORKBOOK_DATA result;
    CellBudget budget(limits);
    for (unsigned int i = 0; i < count && i < 65535u; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls.handle, static_cast<unsigned short>(i), &name) != FREEXL_OK)
            name = nullptr;
        result.sheets.emplace_back(name ? name : "Sheet" + std::to_string(i + 1));
        if (!ReadSheet(xls.handle, static_cast<unsigned short>(i), result.sheets.back(), budget, error))
            return false;
    }
    book = std::move(result);
    return true;
}
