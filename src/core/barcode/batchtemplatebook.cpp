/*
 * Builds a workbook with one sheet per template and saves it to path. The new workbook already
 * holds one sheet; each later template adds one. Each sheet is renamed, selected by its number
 * counted from 1, and filled column by column from BarcodeParamRows. A failed save reports the
 * book's last error, or the path when that is empty.
 */
#include "barcode/batchtemplatebook.h"

#include "barcode/barcodeparams.h"
#include "office/excelunit.h"

bool WriteBatchTemplateBook(const std::vector<BARCODE_DATA>& templates, const std::string& path,
                            std::string& error)
{
    TExcelUnit book;
    book.NewWorkbook();
    for (size_t i = 0; i < templates.size(); ++i) {
        if (i > 0)
            book.AddSheet();
        book.RenameSheet(static_cast<int>(i + 1), templates[i].name);
        book.SelectSheet(static_cast<int>(i + 1));
        const auto rows = BarcodeParamRows(templates[i]);
        for (size_t c = 0; c < rows.size(); ++c) {
            const int column = static_cast<int>(c + 1);
            book.SetCell(1, column, rows[c].name);
            if (!rows[c].value.empty())
                book.SetCell(2, column, rows[c].value);
        }
        // Rows 1 and 2 of the used columns get the text format "@", but only when there are
        // columns.
        if (!rows.empty())
            book.SetRangeFormat(1, 1, 2, static_cast<int>(rows.size()), "@");
    }
    if (!book.SaveAs(path)) {
        error = book.LastError().empty() ? path : book.LastError();
        return false;
    }
    return true;
}
