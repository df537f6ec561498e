// Comma-separated text into one sheet.
#include "office/textencoding.h"
#include "office/workbookreaders.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// RFC 4180 fields: a quoted field may hold commas, line breaks and doubled quotes. A line
// ends at LF, CRLF or a lone CR outside quotes.
class CsvParser {
public:
    CsvParser(std::string_view text, WorkSheet& sheet, CellBudget& budget)
        : text_(text), sheet_(sheet), budget_(budget) {}

    // Walks the text one field at a time, then reads one separator: a comma moves to the next
    // column and a line break starts a new row.
    bool Parse(std::string* error)
    {
        while (pos_ < text_.size()) {
            std::string field = ReadField();
            if (!Store(std::move(field), error))
                return false;
            // A final field with no separator after it ends the parse.
            if (pos_ >= text_.size())
                break;
            char separator = text_[pos_++];
            if (separator == ',') {
                ++column_;
                // After a trailing comma there is only an empty field, and empty fields are not
                // stored anyway.
                if (pos_ >= text_.size())
                    break;
                continue;
            }
            // A line break: CRLF counts once.
            if (separator == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
                ++pos_;
            column_ = 1;
            // The row count is checked only when text follows, so a line break after the last
            // allowed row is still accepted.
            if (++row_ > kMaxSheetRows && pos_ < text_.size()) {
                *error = "too many rows";
                return false;
            }
        }
        return true;
    }

private:
    std::string ReadField()
    {
        std::string field;
        // A quoted field with no closing quote takes everything up to the end of the text.
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            while (pos_ < text_.size()) {
                char c = text_[pos_++];
                if (c != '"') {
                    // Example: "a""b"x gives a"bx. The doubled quote becomes one quote, and the x
                    // after the closing quote is added by the loop below.
                    field.push_back(c);
                } else if (pos_ < text_.size() && text_[pos_] == '"') {
                    field.push_back('"');
                    ++pos_;
                } else {
                    break;
                }
            }
        }
        // Unquoted text, or anything after a closing quote up to the separator, is kept.
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r')
            field.push_back(text_[pos_++]);
        return field;
    }

    bool Store(std::string field, std::string* error)
    {
        // Empty fields use no budget and are not stored, so the column limit is checked only for
        // fields that hold text.
        if (field.empty())
            return true;
        // Take charges the field's byte length to the budget; a refusal stops the whole parse.
        if (column_ > kMaxSheetColumns || !budget_.Take(field.size())) {
            *error = "too many cells or too much text";
            return false;
        }
        sheet_.Set(row_, column_, std::move(field));
        return true;
    }

    std::string_view text_;
    WorkSheet& sheet_;
    CellBudget& budget_;
    size_t pos_ = 0;
    uint32_t row_ = 1;
    uint32_t column_ = 1;
};

} // namespace

bool ReadCsvWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                     const WORKBOOK_LIMITS& limits)
{
    std::string ignored;
    // Callers may pass a null error; any message then goes to a local string.
    error = error ? error : &ignored;
    if (!WorkbookFileSizeWithin(path, limits, *error))
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        *error = "cannot read file";
        return false;
    }
    std::string text;
    if (!DecodeFileText(bytes, text)) {
        *error = "text is neither UTF-8 nor GB18030";
        return false;
    }
    // Frees the raw bytes before parsing, so the file is not held twice alongside its decoded
    // text.
    bytes.clear();
    bytes.shrink_to_fit();
    // The sheet is built in a local workbook and moved into book only on success, so book is left
    // untouched on any failure.
    WORKBOOK_DATA result;
    result.sheets.emplace_back(std::filesystem::path(path).stem().string());
    CellBudget budget(limits);
    if (!CsvParser(text, result.sheets.back(), budget).Parse(error))
        return false;
    result.sheets.back().Compact();
    book = std::move(result);
    return true;
}
