/*
 * Keeps a sheet's cells sorted by row, and by column within each row, so a lookup is two binary
 * searches and the used-range rows come from the ends of rows_. CellAt is the one place cells are
 * created: Set, SetTextFormat and FinishAdding go through it, and it keeps cellCount_ and the
 * column bounds current. Add writes straight into the rows while cells arrive in order and
 * otherwise parks them in pending_. FinishAdding then merges all of them in one sort. CellBudget
 * counts cells and text bytes against WORKBOOK_LIMITS for readers.
 */
#include "office/worksheet.h"

#include <algorithm>

SHEET_CELL& WorkSheet::CellAt(uint32_t row, uint32_t column)
{
    // Readers append in order, so the last row and its last cell are the usual place.
    auto rowIt = rows_.end();
    // Append when the row lies past the last one. Otherwise the last row is at least row, so
    // lower_bound never returns end and rowIt->row is safe to read: it is either the row itself or
    // the place to insert it.
    if (rows_.empty() || rows_.back().row < row) {
        rows_.push_back(SHEET_ROW{row, {}});
        rowIt = rows_.end() - 1;
    } else {
        rowIt = std::lower_bound(rows_.begin(), rows_.end(), row,
                                 [](const SHEET_ROW& r, uint32_t n) { return r.row < n; });
        if (rowIt->row != row)
            rowIt = rows_.insert(rowIt, SHEET_ROW{row, {}});
    }
    std::vector<SHEET_CELL>& cells = rowIt->cells;
    auto cellIt = cells.end();
    if (cells.empty() || cells.back().column < column) {
        cells.push_back(SHEET_CELL{column, false, {}});
        cellIt = cells.end() - 1;
        // cellCount_ grows only for a newly created cell; replacing text at an existing place
        // leaves it alone.
        ++cellCount_;
    } else {
        cellIt = std::lower_bound(cells.begin(), cells.end(), column,
                                  [](const SHEET_CELL& c, uint32_t n) { return c.column < n; });
        if (cellIt->column != column) {
            cellIt = cells.insert(cellIt, SHEET_CELL{column, false, {}});
            ++cellCount_;
        }
    }
    // Columns start at 1, so 0 means no cell yet. Cells at (1,5) then (2,3) give first 3 and last
    // 5.
    if (firstColumn_ == 0 || column < firstColumn_)
        firstColumn_ = column;
    lastColumn_ = std::max(lastColumn_, column);
    return *cellIt;
}

void WorkSheet::Set(uint32_t row, uint32_t column, std::string text, bool textFormat)
{
    SHEET_CELL& cell = CellAt(row, column);
    cell.text = std::move(text);
    // The flag is only ever turned on here; a false argument keeps what SetTextFormat set.
    cell.textFormat = cell.textFormat || textFormat;
}

void WorkSheet::Add(uint32_t row, uint32_t column, std::string text)
{
    // Once anything is pending, every later cell waits too, so cells at one place stay in arrival
    // order for the stable sort. Example: (1,1), (1,3), (1,2) sends the third to pending_, and a
    // following (2,1) goes there as well.
    bool inOrder = pending_.empty() &&
                   (rows_.empty() || row > rows_.back().row ||
                    (row == rows_.back().row && (rows_.back().cells.empty() || column > rows_.back().cells.back().column)));
    if (inOrder)
        Set(row, column, std::move(text));
    else
        pending_.push_back(PENDING_CELL{row, column, std::move(text)});
}

void WorkSheet::FinishAdding()
{
    if (pending_.empty())
        return;
    // Everything into one list, sorted by place; of equal places the one added last stays.
    std::vector<PENDING_CELL> all;
    all.reserve(cellCount_ + pending_.size());
    for (SHEET_ROW& row : rows_)
        for (SHEET_CELL& cell : row.cells)
            all.push_back(PENDING_CELL{row.row, cell.column, std::move(cell.text)});
    for (PENDING_CELL& cell : pending_)
        all.push_back(std::move(cell));
    pending_ = {};
    std::stable_sort(all.begin(), all.end(), [](const PENDING_CELL& a, const PENDING_CELL& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    rows_.clear();
    cellCount_ = 0;
    firstColumn_ = lastColumn_ = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // Stored cells come before pending ones and stable_sort keeps that order, so skipping each
        // cell whose successor has the same place keeps the one added last.
        if (i + 1 < all.size() && all[i + 1].row == all[i].row && all[i + 1].column == all[i].column)
            continue;
        Set(all[i].row, all[i].column, std::move(all[i].text));
    }
}

void WorkSheet::Compact()
{
    for (SHEET_ROW& row : rows_)
        row.cells.shrink_to_fit();
    rows_.shrink_to_fit();
}

void WorkSheet::SetTextFormat(uint32_t row, uint32_t column)
{
    CellAt(row, column).textFormat = true;
}

void WorkSheet::ClearTextFormat(uint32_t row, uint32_t column)
{
    if (const SHEET_CELL* cell = Find(row, column))
        const_cast<SHEET_CELL*>(cell)->textFormat = false;  // Find is the shared look-up
}

const SHEET_CELL* WorkSheet::Find(uint32_t row, uint32_t column) const
{
    auto rowIt = std::lower_bound(rows_.begin(), rows_.end(), row,
                                  [](const SHEET_ROW& r, uint32_t n) { return r.row < n; });
    if (rowIt == rows_.end() || rowIt->row != row)
        return nullptr;
    auto cellIt = std::lower_bound(rowIt->cells.begin(), rowIt->cells.end(), column,
                                   [](const SHEET_CELL& c, uint32_t n) { return c.column < n; });
    if (cellIt == rowIt->cells.end() || cellIt->column != column)
        return nullptr;
    return &*cellIt;
}

std::string WorkSheet::Text(uint32_t row, uint32_t column) const
{
    const SHEET_CELL* cell = Find(row, column);
    return cell ? cell->text : std::string();
}

bool CellBudget::Take(size_t textBytes)
{
    if (cells_ >= limits_.maxCells)
        return false;
    ++cells_;
    return TakeText(textBytes);
}

bool CellBudget::TakeText(size_t textBytes)
{
    // Comparing with the room left, instead of adding to bytes_, cannot overflow, since bytes_
    // never exceeds maxTextBytes.
    if (textBytes > limits_.maxTextBytes - bytes_)
        return false;
    bytes_ += textBytes;
    return true;
}
