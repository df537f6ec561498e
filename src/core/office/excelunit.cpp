/*
 * Implements TExcelUnit: an in-memory workbook with a selected sheet, addressed by 1-based rows
 * and columns. Open and NewWorkbook call CloseAll first. Every later call goes through Active(),
 * which returns null after CloseAll or a failed Open, so those calls then fail or return empty.
 * SaveAs writes through the .xls writer, and the reading and writing of files is left to the
 * reader and writer functions. Helpers compare sheet names and cell texts without regard to case,
 * either by ASCII or by Unicode upper-casing.
 */
#include "office/excelunit.h"

#include "common/textutil.h"
#include "office/textencoding.h"
#include "office/workbookreaders.h"
#include "office/xlswriter.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace {

enum class CellFormat { Text, General, Unknown };

// Anything other than the text format or a spelling of the general format is Unknown, and callers
// refuse it.
CellFormat FormatOf(const std::string& format)
{
    if (format == "@")
        return CellFormat::Text;
    if (format.empty() || EqualsNoCase(format, "General") || format == "G/通用格式")
        return CellFormat::General;
    return CellFormat::Unknown;
}

bool InSheet(int row, int column)
{
    return row >= 1 && column >= 1 && static_cast<uint32_t>(row) <= kMaxSheetRows &&
           static_cast<uint32_t>(column) <= kMaxSheetColumns;
}

// Invalid bytes stand for themselves, so comparison still works.
std::u32string CodePoints(const std::string& utf8)
{
    return Utf8CodePoints(utf8);
}

bool EqualsUnicodeNoCase(const std::string& a, const std::string& b)
{
    // The UTF-8 locale is created once. If newlocale fails, towupper under the process's current
    // locale is used instead.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::u32string x = CodePoints(a), y = CodePoints(b);
    // Lengths are compared in code points, so texts whose upper-case forms differ in length never
    // match.
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        wint_t p = static_cast<wint_t>(x[i]), q = static_cast<wint_t>(y[i]);
        if (utf8 ? towupper_l(p, utf8) != towupper_l(q, utf8) : std::towupper(p) != std::towupper(q))
            return false;
    }
    return true;
}

} // namespace

size_t Utf16Length(const std::string& utf8)
{
    size_t units = 0;
    // Code points above 0xFFFF need a surrogate pair: "a😀" counts 1 + 2 = 3 units.
    for (char32_t c : CodePoints(utf8))
        units += c > 0xFFFF ? 2 : 1;
    return units;
}

WorkSheet* TExcelUnit::Active()
{
    // active_ is -1 when no workbook is open, so the bounds check yields null.
    return active_ >= 0 && static_cast<size_t>(active_) < book_.sheets.size() ? &book_.sheets[active_] : nullptr;
}

const WorkSheet* TExcelUnit::Active() const
{
    return active_ >= 0 && static_cast<size_t>(active_) < book_.sheets.size() ? &book_.sheets[active_] : nullptr;
}

bool TExcelUnit::NewWorkbook()
{
    CloseAll();
    book_.sheets.emplace_back("Sheet1");
    active_ = 0;
    open_ = true;
    return true;
}

bool TExcelUnit::AddSheet()
{
    if (!open_)
        return false;
    // The loop always ends, because the finite sheet list can take only finitely many names. With
    // "Sheet1" and "sheet2" present it picks "Sheet3", since the check ignores case.
    for (int n = 1;; ++n) {
        std::string name = "Sheet" + std::to_string(n);
        bool taken = false;
        for (const WorkSheet& sheet : book_.sheets)
            taken = taken || EqualsNoCase(sheet.Name(), name);
        if (!taken) {
            book_.sheets.emplace_back(name);
            active_ = static_cast<int>(book_.sheets.size()) - 1;
            return true;
        }
    }
}

bool TExcelUnit::Open(const std::string& path)
{
    // The current workbook is closed even when reading fails, so a failed Open leaves no workbook
    // open.
    CloseAll();
    WORKBOOK_DATA book;
    if (!ReadWorkbookFile(path, book, &lastError_))
        return false;
    if (book.sheets.empty()) {
        lastError_ = "workbook has no sheet";
        return false;
    }
    SetWorkbook(std::move(book));
    path_ = path;
    return true;
}

void TExcelUnit::SetWorkbook(WORKBOOK_DATA book)
{
    book_ = std::move(book);
    open_ = true;
    active_ = book_.sheets.empty() ? -1 : 0;
}

bool TExcelUnit::SaveAs(const std::string& path)
{
    // The new path is kept even when open_ is false or the write fails.
    if (!path.empty())
        path_ = path;
    if (!open_ || path_.empty()) {
        lastError_ = "no workbook or no path";
        return false;
    }
    return WriteXlsWorkbook(path_, book_, &lastError_);
}

void TExcelUnit::CloseAll()
{
    book_ = {};
    active_ = -1;
    open_ = false;
    path_.clear();
}

int TExcelUnit::SheetCount() const
{
    return static_cast<int>(book_.sheets.size());
}

std::string TExcelUnit::SheetName(int index) const
{
    if (index < 1 || index > SheetCount())
        return {};
    return book_.sheets[index - 1].Name();
}

bool TExcelUnit::RenameSheet(int index, const std::string& name)
{
    if (index < 1 || index > SheetCount() || !IsValidSheetName(name))
        return false;
    for (int i = 0; i < SheetCount(); ++i) {
        // The sheet being renamed is skipped, so changing only the case of its own name is
        // allowed.
        if (i != index - 1 && EqualsUnicodeNoCase(book_.sheets[i].Name(), name))
            return false;  // sheet names are unique without regard to case
    }
    book_.sheets[index - 1].SetName(name);
    return true;
}

bool TExcelUnit::SelectSheet(int index)
{
    if (index < 1 || index > SheetCount())
        return false;
    active_ = index - 1;
    return true;
}

bool TExcelUnit::SelectSheetByName(const std::string& name)
{
    for (int i = 0; i < SheetCount(); ++i) {
        // The match is byte for byte, unlike RenameSheet's case-blind check.
        if (book_.sheets[i].Name() == name)
            return SelectSheet(i + 1);
    }
    return false;
}

int TExcelUnit::UsedColumns() const
{
    const WorkSheet* sheet = Active();
    // Counts from the first used column, not from A: cells only in columns C to E give 3.
    return sheet && sheet->CellCount() ? static_cast<int>(sheet->LastColumn() - sheet->FirstColumn() + 1) : 0;
}

int TExcelUnit::UsedRows() const
{
    const WorkSheet* sheet = Active();
    return sheet && sheet->CellCount() ? static_cast<int>(sheet->LastRow() - sheet->FirstRow() + 1) : 0;
}

int TExcelUnit::LastUsedRow() const
{
    const WorkSheet* sheet = Active();
    return sheet ? static_cast<int>(sheet->LastRow()) : 0;
}

int TExcelUnit::LastUsedColumn() const
{
    const WorkSheet* sheet = Active();
    return sheet ? static_cast<int>(sheet->LastColumn()) : 0;
}

int TExcelUnit::FindColumn(int row, const std::string& text, bool localeAware) const
{
    const WorkSheet* sheet = Active();
    if (!sheet || row < 1)
        return 0;
    // The search stops at the last used column, so text past it is never matched.
    for (int column = 1; column <= LastUsedColumn(); ++column) {
        std::string cell = sheet->Text(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
        if (localeAware ? EqualsUnicodeNoCase(cell, text) : EqualsNoCase(cell, text))
            return column;
    }
    return 0;
}

std::string TExcelUnit::Cell(int row, int column) const
{
    const WorkSheet* sheet = Active();
    if (!sheet || row < 1 || column < 1)
        return {};
    return sheet->Text(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
}

bool TExcelUnit::SetCell(int row, int column, const std::string& text)
{
    WorkSheet* sheet = Active();
    if (!sheet || !InSheet(row, column) || Utf16Length(text) > kMaxCellTextUnits)
        return false;
    sheet->Set(static_cast<uint32_t>(row), static_cast<uint32_t>(column), text, true);
    return true;
}

bool TExcelUnit::SetRangeFormat(int firstRow, int firstColumn, int lastRow, int lastColumn, const std::string& format)
{
    WorkSheet* sheet = Active();
    CellFormat kind = FormatOf(format);
    if (!sheet || kind == CellFormat::Unknown || !InSheet(firstRow, firstColumn) || !InSheet(lastRow, lastColumn) ||
        firstRow > lastRow || firstColumn > lastColumn)
        return false;
    // Formatting marks every cell of the range as used, as in a spreadsheet; keep that bounded.
    if (static_cast<uint64_t>(lastRow - firstRow + 1) * static_cast<uint64_t>(lastColumn - firstColumn + 1) > 1'000'000)
        return false;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (kind == CellFormat::Text)
                sheet->SetTextFormat(static_cast<uint32_t>(r), static_cast<uint32_t>(c));
            else
                sheet->ClearTextFormat(static_cast<uint32_t>(r), static_cast<uint32_t>(c));
        }
    }
    return true;
}

bool TExcelUnit::SetColumnsFormat(const std::string& format)
{
    WorkSheet* sheet = Active();
    CellFormat kind = FormatOf(format);
    if (!sheet || kind == CellFormat::Unknown)
        return false;
    // Sets a single flag for the whole sheet; the marks on individual cells are left alone.
    sheet->allColumnsText = kind == CellFormat::Text;
    return true;
}

std::string TExcelUnit::RangeValue(int firstRow, int firstColumn, int lastRow, int lastColumn) const
{
    if (!Active() || firstRow < 1 || firstColumn < 1 || firstRow > lastRow || firstColumn > lastColumn)
        return {};
    std::string value;
    // Only what the sheet holds can be non-empty: clip the range to the used area.
    lastRow = std::min(lastRow, LastUsedRow());
    lastColumn = std::min(lastColumn, LastUsedColumn());
    for (int r = firstRow; r <= lastRow; ++r) {
        if (r > firstRow)
            value += '\n';
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (c > firstColumn)
                value += '\t';
            value += Cell(r, c);
        }
    }
    return value;
}

bool TExcelUnit::SetColumnWidth(int column, double characters)
{
    WorkSheet* sheet = Active();
    // Writing !(characters >= 0) rejects NaN as well as negative widths.
    if (!sheet || column < 1 || static_cast<uint32_t>(column) > kMaxSheetColumns || !(characters >= 0) ||
        characters > 255)
        return false;
    sheet->columnWidths[static_cast<uint32_t>(column)] = characters;
    return true;
}
