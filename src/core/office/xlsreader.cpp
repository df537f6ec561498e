// .xls into WORKBOOK_DATA: every worksheet of the workbook, each cell as the text a
// spreadsheet shows for it.
#include "office/workbookreaders.h"
#include "office/xlsbook.h"

bool ReadXlsWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                     const WORKBOOK_LIMITS& limits)
{
    std::string ignored;
    error = error ? error : &ignored;
    // The file size is checked before anything is opened.
    if (!WorkbookFileSizeWithin(path, limits, *error))
        return false;
    // One budget covers the shared strings read by Open and every cell of every sheet.
    CellBudget budget(limits);
    XlsBook xls;
    if (!xls.Open(path, budget, error))
        return false;
    WORKBOOK_DATA result;
    result.sheets.reserve(xls.Sheets().size());
    for (size_t i = 0; i < xls.Sheets().size(); ++i) {
        WorkSheet& sheet = result.sheets.emplace_back(xls.Sheets()[i].name);
        bool overBudget = false;
        bool read = xls.ReadSheet(i, [&](XLS_CELL& cell) {
            // Text cells give up their string; other kinds go through CellText.
            std::string text = cell.kind == XlsValueKind::Text ? std::move(cell.text) : xls.CellText(cell);
            if (!budget.Take(text.size())) {
                overBudget = true;
                return false;
            }
            // XLS_CELL counts from 0 and WorkSheet from 1.
            sheet.Add(cell.row + 1u, cell.column + 1u, std::move(text));
            return true;
        }, error);
        // When the visitor stops the read, ReadSheet returns false without a reason of its own, so
        // the budget message is set here.
        if (overBudget)
            *error = "too many cells or too much text";
        if (!read)
            return false;
        sheet.FinishAdding();
        sheet.Compact();
    }
    // book is replaced only when every sheet was read.
    book = std::move(result);
    return true;
}
