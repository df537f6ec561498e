#pragma once
// The in-memory form of a workbook: sheets of text cells addressed by 1-based row and column.
// Readers fill it, the .xls writer writes it, TExcelUnit edits it. Cells are stored sparsely,
// row by row, so a sheet whose used range is large but mostly empty costs only what it holds.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The largest sheet the formats allow (.xlsx); readers refuse cells beyond it.
inline constexpr uint32_t kMaxSheetRows = 1048576;
inline constexpr uint32_t kMaxSheetColumns = 16384;

struct SHEET_CELL {
    uint32_t column = 0;
    bool textFormat = false;  // number format "@": the text is kept exactly as written
    std::string text;
};

struct SHEET_ROW {
    uint32_t row = 0;
    std::vector<SHEET_CELL> cells;  // ascending column
};

class WorkSheet {
public:
    explicit WorkSheet(std::string name = {}) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // Creates or replaces a cell (row and column from 1). Keeps the cell's text format flag
    // when it already exists and textFormat is false.
    void Set(uint32_t row, uint32_t column, std::string text, bool textFormat = false);
    // Marks a cell as text-formatted, creating it empty when it does not exist.
    void SetTextFormat(uint32_t row, uint32_t column);
    // Back to the general format for a cell that exists; nothing otherwise.
    void ClearTextFormat(uint32_t row, uint32_t column);

    // For readers: cells in any order, at constant cost each. Cells out of order wait until
    // FinishAdding, which sorts them in (a later cell replaces an earlier one at the same
    // place); the sheet must not be read between Add and FinishAdding.
    void Add(uint32_t row, uint32_t column, std::string text);
    void FinishAdding();
    // Gives back the spare capacity of the row lists once a reader is done with the sheet.
    void Compact();

    const SHEET_CELL* Find(uint32_t row, uint32_t column) const;
    // The cell's text; empty for a cell that does not exist.
    std::string Text(uint32_t row, uint32_t column) const;

    // Bounds of the used range (every stored cell); all 0 for an empty sheet.
    uint32_t FirstRow() const { return rows_.empty() ? 0 : rows_.front().row; }
    uint32_t LastRow() const { return rows_.empty() ? 0 : rows_.back().row; }
    uint32_t FirstColumn() const { return firstColumn_; }
    uint32_t LastColumn() const { return lastColumn_; }
    size_t CellCount() const { return cellCount_; }

    const std::vector<SHEET_ROW>& Rows() const { return rows_; }

    // Column settings for the writer: width in characters, and columns formatted as text.
    std::map<uint32_t, double> columnWidths;
    bool allColumnsText = false;

private:
    SHEET_CELL& CellAt(uint32_t row, uint32_t column);

    struct PENDING_CELL {
        uint32_t row;
        uint32_t column;
        std::string text;
    };

    std::string name_;
    std::vector<SHEET_ROW> rows_;  // ascending row
    std::vector<PENDING_CELL> pending_;
    uint32_t firstColumn_ = 0;
    uint32_t lastColumn_ = 0;
    size_t cellCount_ = 0;
};

struct WORKBOOK_DATA {
    std::vector<WorkSheet> sheets;
};

// Caps that keep a hostile or damaged file from taking unbounded memory: the number of cells,
// the bytes of cell text, and the bytes a compressed part may inflate to.
struct WORKBOOK_LIMITS {
    size_t maxCells = 4'000'000;
    size_t maxTextBytes = size_t{256} << 20;
    uint64_t maxPartBytes = uint64_t{512} << 20;
    uint64_t maxFileBytes = uint64_t{512} << 20;
};

// Counts what a reader has taken against the limits.
class CellBudget {
public:
    explicit CellBudget(const WORKBOOK_LIMITS& limits) : limits_(limits) {}
    // False once one more cell of this many bytes would pass a cap.
    bool Take(size_t textBytes);
    bool TakeText(size_t textBytes);
    const WORKBOOK_LIMITS& Limits() const { return limits_; }

private:
    WORKBOOK_LIMITS limits_;
    size_t cells_ = 0;
    size_t bytes_ = 0;
};
