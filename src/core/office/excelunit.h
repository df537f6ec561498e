#pragma once
// TExcelUnit: the workbook operations the identity and barcode pages rely on, on an active
// workbook and an active sheet, cells addressed by 1-based row and column. The workbook lives
// in memory: Open reads a .xls, .xlsx or .csv file, SaveAs writes a .xls workbook. Like the
// spreadsheet automation it stands in for, every failure yields false, 0 or empty text; the
// reason of the last failed Open or SaveAs is kept for the command line.
#include "office/worksheet.h"

#include <string>

class TExcelUnit {
public:
    TExcelUnit() = default;

    // Always true: no external program has to be started.
    bool IsAvailable() const { return true; }

    // Closes the workbook and starts a new one with the single sheet "Sheet1".
    bool NewWorkbook();
    // Appends a sheet named "SheetN" (the first free N) and makes it active.
    bool AddSheet();
    // There is no window to show and no alert to suppress; accepted for the callers' sake.
    bool SetVisible(bool) { return true; }
    bool SetDisplayAlerts(bool) { return true; }

    // Closes the workbook, reads the file (.xls, .xlsx or .csv by content) and remembers its
    // path. A file without a sheet is refused.
    bool Open(const std::string& path);
    // Remembers a non-empty path, then writes the workbook there as .xls.
    bool SaveAs(const std::string& path);
    void CloseAll();
    const std::string& Path() const { return path_; }
    const std::string& LastError() const { return lastError_; }

    int SheetCount() const;
    std::string SheetName(int index) const;
    bool RenameSheet(int index, const std::string& name);
    bool SelectSheet(int index);
    // The first sheet whose name equals the text exactly.
    bool SelectSheetByName(const std::string& name);

    // Row and column counts of the active sheet's used range (from its first to its last
    // used row or column); 0 for an empty sheet.
    int UsedColumns() const;
    int UsedRows() const;
    // The last used row and column of the active sheet (the used range need not start at A1).
    int LastUsedRow() const;
    int LastUsedColumn() const;

    // First column from 1 to the last used column whose cell in the row equals the text
    // without regard to case: Unicode case folding when localeAware, ASCII otherwise. 0 when
    // none.
    int FindColumn(int row, const std::string& text, bool localeAware) const;

    std::string Cell(int row, int column) const;
    // Formats the cell as text ("@"), then stores the text; leading zeros stay. False for a
    // text longer than a cell holds (32767 UTF-16 units) or a cell outside the sheet.
    bool SetCell(int row, int column, const std::string& text);

    // Number formats: "@" (text) and the general format ("General", "G/通用格式") only.
    bool SetRangeFormat(int firstRow, int firstColumn, int lastRow, int lastColumn, const std::string& format);
    bool SetColumnsFormat(const std::string& format);
    // The range's cells: one cell's text, or rows joined by line feeds with tabs between
    // columns.
    std::string RangeValue(int firstRow, int firstColumn, int lastRow, int lastColumn) const;
    // Width of a column in characters (written to the .xls file).
    bool SetColumnWidth(int column, double characters);

    const WORKBOOK_DATA& Workbook() const { return book_; }
    // Replaces the workbook (for conversions); the first sheet becomes active.
    void SetWorkbook(WORKBOOK_DATA book);

private:
    WorkSheet* Active();
    const WorkSheet* Active() const;

    WORKBOOK_DATA book_;
    int active_ = -1;  // index into book_.sheets
    bool open_ = false;
    std::string path_;
    std::string lastError_;
};

// Cell text limit of the .xls format, in UTF-16 units.
inline constexpr size_t kMaxCellTextUnits = 32767;
size_t Utf16Length(const std::string& utf8);
