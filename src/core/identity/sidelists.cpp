/*
 * Reads the side lists beside the identity page. Settings sections go through SECTION_VALUES for
 * case-insensitive lookup, and plain text files go through ReadLines, whose lines lose their
 * trailing CR and LF. The MSR ranges are parsed from text lines and then matched against a serial
 * number's leading digits. Each loader returns a fresh container and keeps no state between calls.
 */
#include "identity/sidelists.h"

#include "common/codepage.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

// Reading in binary keeps every byte for later decoding. Stripping CR as well as LF handles CRLF
// files, and a file that cannot be opened gives no lines.
std::vector<std::string> ReadLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The pairs of one section, read once and looked up by key (ignoring case) as the settings
// functions would.
class SECTION_VALUES {
public:
    explicit SECTION_VALUES(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // Keys are stored upper-cased, so "count" and "COUNT" meet; of two keys differing only in
        // case, the first one stays.
        for (const auto& [key, value] : entries)
            values_.emplace(ToUpperAscii(key), value);
    }
    std::string Text(const std::string& key) const
    {
        auto found = values_.find(ToUpperAscii(key));
        return found == values_.end() ? std::string() : found->second;
    }
    int Int(const std::string& key, int def) const
    {
        const std::string text = Text(key);
        char* end = nullptr;
        // Base 0 lets strtol accept hex and octal as well: "0x10" gives 16 and "010" gives 8. Text
        // with anything after the number, such as "12a", falls back to def.
        long value = std::strtol(text.c_str(), &end, 0);
        return !text.empty() && end && *end == '\0' ? static_cast<int>(value) : def;
    }

private:
    std::map<std::string, std::string> values_;
};

} // namespace

std::string FidTablePath()
{
    return ToolHomeFile("FID.ini");
}

FID_TABLE LoadFidTable(const std::string& file)
{
    FID_TABLE table;
    // The sections are moved out of the freshly read file data, so nothing is copied twice.
    for (SETTING_SECTION& section : ReadSettingFile(file)) {
        std::vector<INI_FIELD_DATA> entries;
        for (auto& [key, value] : section.entries)
            entries.push_back({std::move(key), std::move(value)});
        table.emplace_back(std::move(section.name), std::move(entries));
    }
    return table;
}

std::vector<std::string> FidChoices(const FID_TABLE& table, const std::string& model)
{
    std::vector<std::string> choices;
    auto add = [&](const std::string& name) {
        // Only the first section whose name matches is used, even if the file repeats the name.
        for (const auto& [section, entries] : table)
            if (EqualsNoCase(section, name)) {
                for (const auto& entry : entries)
                    choices.push_back(entry.value);
                return;
            }
    };
    // An empty model or "ALL" adds only the "ALL" section, so its identifiers never appear twice.
    if (!model.empty() && !EqualsNoCase(model, "ALL"))
        add(model);
    add("ALL");
    return choices;
}

std::vector<ID_ITEM> ReadIdentifierList(const std::string& section, const std::string& file)
{
    const SECTION_VALUES values(ReadSettingSection(section, file));
    std::vector<ID_ITEM> items;
    // The keys are "001" to "999"; a gap ends the list, so with "001", "002" and "004" set, only
    // two items are read.
    for (int i = 1; i <= 999; ++i) {
        std::string value = TrimBlanks(values.Text(StrPrintf("%03d", i)));
        if (value.empty())
            break;
        ID_ITEM item{value, value};
        size_t comma = value.find(',');
        // "A1, Shop" gives display "Shop" and identifier "A1"; "A1," keeps the whole value, comma
        // included, on both sides.
        if (comma != std::string::npos) {
            std::string display = TrimBlanks(value.substr(comma + 1));
            if (!display.empty())
                item = ID_ITEM{display, TrimBlanks(value.substr(0, comma))};
        }
        items.push_back(item);
    }
    return items;
}

std::vector<BARCODE_SOLUTION> ReadBarcodeSolutions(const std::string& file)
{
    const SECTION_VALUES values(ReadSettingSection("BARCODE_SOLUTIONS", file));
    std::vector<BARCODE_SOLUTION> items;
    // A missing or non-numeric COUNT gives 0 items, and a missing ITEM_VALUE_i gives 0.
    int count = values.Int("COUNT", 0);
    for (int i = 1; i <= count; ++i) {
        std::string name = values.Text(StrPrintf("ITEM_NAME_%d", i));
        if (name.empty())
            continue;
        items.push_back({name, values.Int(StrPrintf("ITEM_VALUE_%d", i), 0)});
    }
    return items;
}

std::vector<std::string> LoadCustomerList(const std::string& file)
{
    std::vector<std::string> customers;
    for (std::string& line : ReadLines(file)) {
        if (line.empty())
            continue;
        // Written on Chinese systems in GB18030 or by editors in UTF-8; a line in neither is
        // kept as its bytes.
        auto text = DecodeFileBytes(line);
        // When decoding fails, the line's original bytes are moved in unchanged.
        customers.push_back(text ? std::move(*text) : std::move(line));
    }
    return customers;
}

std::string MsrExceptionPath()
{
    return ToolHomeFile("MsrException.txt");
}

std::vector<MSR_RANGE> LoadMsrExceptions(const std::string& file)
{
    std::vector<MSR_RANGE> ranges;
    for (const std::string& line : ReadLines(file)) {
        MSR_RANGE range;
        // The %*[\t ] conversions need at least one blank or tab, so a line must begin with one: "
        // FROM=100 TO=200" is read, while "FROM=100 TO=200" is not. Both numbers must convert.
        if (std::sscanf(line.c_str(), "%*[\t ]FROM=%lld%*[\t ]TO=%lld", &range.from, &range.to) == 2)
            ranges.push_back(range);
    }
    return ranges;
}

bool IsMsrException(const std::string& msrSerial, const std::vector<MSR_RANGE>& ranges)
{
    long long serial = 0;
    for (char c : msrSerial) {
        // Digits stop at the first non-digit. The limit check runs before each multiplication, so
        // the value stays below 10^18 and cannot overflow: "12AB" gives 12.
        if (c < '0' || c > '9' || serial > 99999999999999999LL)
            break;
        serial = serial * 10 + (c - '0');
    }
    // Ranges include both ends, and a range whose from exceeds its to never matches.
    for (const MSR_RANGE& range : ranges)
        if (serial >= range.from && serial <= range.to)
            return true;
    return false;
}

bool IsMsrException(const std::string& msrSerial)
{
    // The overload reads the exceptions file again on every call.
    return IsMsrException(msrSerial, LoadMsrExceptions());
}
