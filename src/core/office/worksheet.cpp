#include "office/worksheet.h"

#include <algorithm>

SHEET_CELL& WorkSheet::CellAt(uint32_t row, uint32_t column)
{
    // Readers append in order, so the last row and its last cell are the usual place.
    auto rowIt = rows_.end();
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
        ++cellCount_;
    } else {
        cellIt = std::lower_bound(cells.begin(), cells.end(), column,
                                  [](const SHEET_CELL& c, uint32_t n) { return c.column < n; });
        if (cellIt->column != column) {
            cellIt = cells.insert(cellIt, SHEET_CELL{column, false, {}});
            ++cellCount_;
        }
    }
    if (firstColumn_ == 0 || column < firstColumn_)
        firstColumn_ = column;
    lastColumn_ = std::max(lastColumn_, column);
    return *cellIt;
}

void WorkSheet::Set(uint32_t row, uint32_t column, std::string text, bool textFormat)
{
    SHEET_CELL& cell = CellAt(row, column);
    cell.text = std::move(text);
    cell.textFormat = cell.textFormat || textFormat;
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
    if (textBytes > limits_.maxTextBytes - bytes_)
        return false;
    bytes_ += textBytes;
    return true;
}
