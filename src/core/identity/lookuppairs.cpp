/*
 * Loads key/value pairs from a comma-separated text file or a workbook's first sheet into a
 * PAIR_TABLE. Both find the key and value columns by header name, skip rows lacking either value,
 * optionally upper-case keys, and keep the first value of a repeated key. Each returns "" on
 * success or the text to show.
 */
#include "identity/lookuppairs.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "office/excelunit.h"
#include "office/textencoding.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using enum StringId;

namespace {

constexpr size_t kMaxLineChars = 2047;
// A look-up file is a list of codes; anything this large is not one.
constexpr uintmax_t kMaxTextFileBytes = uintmax_t{256} << 20;

// Fields between commas; runs of commas count as one separator, so empty fields vanish.
std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // "<=" lets a line ending in a comma finish: "a,,b," yields "a" and "b", and "" yields
    // nothing.
    while (start <= line.size()) {
        size_t comma = line.find(',', start);
        if (comma == std::string::npos)
            comma = line.size();
        if (comma > start)
            fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

int FindField(const std::vector<std::string>& fields, const std::string& name)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        // Case is ignored and the first matching column wins.
        if (EqualsNoCase(fields[i], name))
            return static_cast<int>(i);
    }
    return -1;
}

// The next line without its CR/LF, cut to kMaxLineChars. False at the end of the text.
bool NextLine(const std::string& text, size_t& pos, std::string& line)
{
    if (pos >= text.size())
        return false;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
        end = text.size();
    line.assign(text, pos, end - pos);
    // pos moves past the '\n', so the next call starts on the following line; a last line without
    // '\n' is still returned.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // Longer lines are cut, not rejected, so text past 2047 characters is lost.
    if (line.size() > kMaxLineChars)
        line.resize(kMaxLineChars);
    return true;
}

std::string HeaderError(const std::string& keyColumn, const std::string& valueColumn)
{
    return StrPrintf(LoadStr(S_PAIRS_HEADER_MISSING_FMT), keyColumn.c_str(), valueColumn.c_str());
}

std::string LoadWorkbookPairs(const std::string& file, PAIR_TABLE& table, const std::string& keyColumn,
                              const std::string& valueColumn, bool upperCaseKeys)
{
    TExcelUnit excel;
    if (!excel.Open(file))
        return StrPrintf(LoadStr(S_EXCEL_OPEN_FILE_FAILED), file.c_str());
    // Row 1 of sheet 1 holds the headers; FindColumn gives 0 when a name is missing.
    excel.SelectSheet(1);
    int keyIndex = excel.FindColumn(1, keyColumn, false);
    int valueIndex = excel.FindColumn(1, valueColumn, false);
    if (keyIndex == 0 || valueIndex == 0)
        return HeaderError(keyColumn, valueColumn);
    for (int row = 2; row <= excel.LastUsedRow(); ++row) {
        std::string key = excel.Cell(row, keyIndex);
        std::string value = excel.Cell(row, valueIndex);
        if (key.empty() || value.empty())
            continue;
        // try_emplace leaves an existing key untouched, so the first row of a repeated key
        // decides.
        table.try_emplace(upperCaseKeys ? ToUpperAscii(key) : key, std::move(value));
    }
    return table.empty() ? LoadStr(S_EXCEL_NO_FIND_DATA) : std::string();
}

} // namespace

std::string LoadPairsFromText(const std::string& file, PAIR_TABLE& table, const std::string& keyColumn,
                              const std::string& valueColumn, bool upperCaseKeys)
{
    std::string openFailed = StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), file.c_str());
    std::error_code ec;
    // file_size with an error code returns the largest uintmax_t value, so a missing file fails
    // the size check as well.
    if (std::filesystem::is_directory(file, ec) || std::filesystem::file_size(file, ec) > kMaxTextFileBytes)
        return openFailed;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return openFailed;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    if (!DecodeFileText(bytes, text))
        text = std::move(bytes);  // neither UTF-8 nor GB18030: compare the bytes as they are

    size_t pos = 0;
    std::string line;
    std::vector<std::string> header;
    // An empty file gives an empty header and so the header error.
    if (NextLine(text, pos, line))
        header = SplitFields(line);
    int keyIndex = FindField(header, keyColumn);
    int valueIndex = FindField(header, valueColumn);
    if (keyIndex < 0 || valueIndex < 0)
        return HeaderError(keyColumn, valueColumn);
    while (NextLine(text, pos, line)) {
        std::vector<std::string> fields = SplitFields(line);
        // Rows too short for either column are skipped.
        if (static_cast<size_t>(std::max(keyIndex, valueIndex)) >= fields.size())
            continue;
        std::string key = fields[static_cast<size_t>(keyIndex)];
        table.try_emplace(upperCaseKeys ? ToUpperAscii(key) : key, fields[static_cast<size_t>(valueIndex)]);
    }
    // The table is not cleared here, so pairs add to what it already holds, and entries it held
    // before count as data found.
    return table.empty() ? LoadStr(S_EXCEL_NO_FIND_DATA) : std::string();
}

std::string LoadPairsFromWorkbook(const std::string& file, PAIR_TABLE& table, const std::string& keyColumn,
                                  const std::string& valueColumn, bool upperCaseKeys)
{
    // Cleared first so only this workbook's pairs are returned.
    table.clear();
    // Nothing below should throw; a failed allocation on a huge workbook ends the load with
    // the text the callers show when the workbook cannot be handled at all.
    try {
        return LoadWorkbookPairs(file, table, keyColumn, valueColumn, upperCaseKeys);
    } catch (...) {
        // The partial table is dropped, so a failed load leaves it empty.
        table.clear();
        return LoadStr(S_EXCEL_APPLICATION_NO_INSTALLED);
    }
}
