#include "identity/sidelists.h"

#include "common/codepage.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <cstdio>
#include <fstream>

namespace {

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

} // namespace

std::string FidTablePath()
{
    return ToolHomeFile("FID.ini");
}

FID_TABLE LoadFidTable(const std::string& file)
{
    FID_TABLE table;
    for (const std::string& section : ReadSettingSectionNames(file)) {
        std::vector<INI_FIELD_DATA> entries;
        for (auto& [key, value] : ReadSettingSection(section, file))
            entries.push_back({key, value});
        table.emplace_back(section, std::move(entries));
    }
    return table;
}

std::vector<std::string> FidChoices(const FID_TABLE& table, const std::string& model)
{
    std::vector<std::string> choices;
    auto add = [&](const std::string& name) {
        for (const auto& [section, entries] : table)
            if (EqualsNoCase(section, name)) {
                for (const auto& entry : entries)
                    choices.push_back(entry.value);
                return;
            }
    };
    if (!model.empty() && !EqualsNoCase(model, "ALL"))
        add(model);
    add("ALL");
    return choices;
}

std::vector<ID_ITEM> ReadIdentifierList(const std::string& section, const std::string& file)
{
    std::vector<ID_ITEM> items;
    for (int i = 1; i <= 999; ++i) {
        std::string value = TrimBlanks(ReadSettingText(section, StrPrintf("%03d", i), "", file));
        if (value.empty())
            break;
        ID_ITEM item{value, value};
        size_t comma = value.find(',');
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
    std::vector<BARCODE_SOLUTION> items;
    int count = ReadSettingInt("BARCODE_SOLUTIONS", "COUNT", 0, file);
    for (int i = 1; i <= count; ++i) {
        std::string name = ReadSettingText("BARCODE_SOLUTIONS", StrPrintf("ITEM_NAME_%d", i), "", file);
        if (name.empty())
            continue;
        items.push_back({name, ReadSettingInt("BARCODE_SOLUTIONS", StrPrintf("ITEM_VALUE_%d", i), 0, file)});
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
        if (std::sscanf(line.c_str(), "%*[\t ]FROM=%lld%*[\t ]TO=%lld", &range.from, &range.to) == 2)
            ranges.push_back(range);
    }
    return ranges;
}

bool IsMsrException(const std::string& msrSerial, const std::vector<MSR_RANGE>& ranges)
{
    long long serial = 0;
    for (char c : msrSerial) {
        if (c < '0' || c > '9' || serial > 99999999999999999LL)
            break;
        serial = serial * 10 + (c - '0');
    }
    for (const MSR_RANGE& range : ranges)
        if (serial >= range.from && serial <= range.to)
            return true;
    return false;
}

bool IsMsrException(const std::string& msrSerial)
{
    return IsMsrException(msrSerial, LoadMsrExceptions());
}
