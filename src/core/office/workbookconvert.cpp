/*
 * Supports the two command-line workbook tasks. WriteSheetCsv streams one sheet as CSV.
 * ConvertWorkbookToXls reads any supported workbook, renames every sheet with XlsSheetName so the
 * names are valid and distinct, marks every column as text and hands the book to the .xls writer.
 * The local Utf8 turns UTF-16 units from biff::Utf16 back into UTF-8, so names can be measured and
 * cut in UTF-16 units, the way .xls counts them.
 */
#include "office/workbookconvert.h"

#include "common/textutil.h"
#include "office/biffrecords.h"
#include "office/workbookreaders.h"
#include "office/xlswriter.h"

namespace {

std::string CsvField(const std::string& text)
{
    // Text without a comma, quote or line break is written unquoted.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Utf8(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        // A high surrogate followed by any unit is joined with it into one code point.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

} // namespace

bool WriteSheetCsv(const WorkSheet& sheet, std::FILE* out)
{
    const auto& rows = sheet.Rows();
    size_t next = 0;
    for (uint32_t row = 1; row <= sheet.LastRow(); ++row) {
        std::string line;
        // Walks the stored rows alongside the row counter and each row's cells alongside the
        // column counter. This relies on rows and cells being in ascending order. Missing rows
        // become lines of commas only.
        const SHEET_ROW* stored = next < rows.size() && rows[next].row == row ? &rows[next++] : nullptr;
        size_t cell = 0;
        for (uint32_t column = 1; column <= sheet.LastColumn(); ++column) {
            if (column > 1)
                line += ',';
            if (stored && cell < stored->cells.size() && stored->cells[cell].column == column)
                line += CsvField(stored->cells[cell++].text);
        }
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size())
            return false;
    }
    // The flush result is checked too, so a failure in buffered writing is reported as well.
    return std::fflush(out) == 0;
}

std::string XlsSheetName(const std::string& name, const std::string& fallback)
{
    std::u16string units = biff::Utf16(name);
    for (char16_t& unit : units) {
        if (std::u16string_view(u"[]:*?/\\").find(unit) != std::u16string_view::npos || unit < 0x20)
            unit = u'_';
    }
    // Cutting can split a surrogate pair, which the next step repairs.
    if (units.size() > 31)
        units.resize(31);
    // A surrogate pair cut in half is no character.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
        units.pop_back();
    // Apostrophes are stripped after the cut, so a name may end up shorter than 31 units or empty,
    // and an empty name then takes the fallback.
    while (!units.empty() && units.front() == u'\'')
        units.erase(units.begin());
    while (!units.empty() && units.back() == u'\'')
        units.pop_back();
    return units.empty() ? fallback : Utf8(units);
}

bool ConvertWorkbookToXls(const std::string& input, const std::string& output, WORKBOOK_CONVERSION* result,
                          std::string* error)
{
    std::string ignored;
    error = error ? error : &ignored;
    if (!EndsWithNoCase(output, ".xls")) {
        *error = "the output file must end in .xls";
        return false;
    }
    WORKBOOK_DATA book;
    if (!ReadWorkbookFile(input, book, error))
        return false;
    if (book.sheets.empty()) {
        *error = "workbook has no sheet";
        return false;
    }
    WORKBOOK_CONVERSION counts;
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        WorkSheet& sheet = book.sheets[i];
        std::string fallback = "Sheet" + std::to_string(i + 1);
        std::string name = XlsSheetName(sheet.Name(), fallback);
        // Two names may become one after cleaning: number the later ones.
        for (int n = 2;; ++n) {
            bool taken = false;
            // Only the earlier sheets, already renamed, are compared, so each new name is unique
            // against the final names before it.
            for (size_t k = 0; k < i; ++k)
                taken = taken || EqualsNoCase(book.sheets[k].Name(), name);
            if (!taken)
                break;
            std::string suffix = " (" + std::to_string(n) + ")";
            name = XlsSheetName(sheet.Name(), fallback);
            std::u16string units = biff::Utf16(name);
            // The suffix is ASCII, so its byte count equals its UTF-16 length. A 30-unit name with
            // " (2)" is cut to 27 units and re-cleaned before the suffix is added.
            if (units.size() + suffix.size() > 31)
                name = XlsSheetName(Utf8(units.substr(0, 31 - suffix.size())), fallback);
            name += suffix;
        }
        sheet.SetName(name);
        sheet.allColumnsText = true;
        // The total counts only stored cells, not the cells inside the used range.
        counts.cells += sheet.CellCount();
    }
    counts.sheets = static_cast<int>(book.sheets.size());
    if (!WriteXlsWorkbook(output, book, error))
        return false;
    // result is filled only after a successful write.
    if (result)
        *result = counts;
    return true;
}
