/*
 * Parses the simulator's key=value scripts and layers them: the file named by BOOTSIM_SCRIPT, then
 * the inline BOOTSIM_STATE, then the device's own file when the device is a regular file. Each
 * pass overwrites keys already set. Values are kept as text and converted only on lookup by Text,
 * Number and List.
 */
#include "bootscript.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Strips spaces, tabs and carriage returns at both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

// A key that is present with an empty value gives the empty value, not def.
std::string SIM_SCRIPT::Text(const std::string& key, const std::string& def) const
{
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

uint32_t SIM_SCRIPT::Number(const std::string& key, uint32_t def) const
{
    auto it = values.find(key);
    if (it == values.end() || it->second.empty())
        return def;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" and "16" give the same
    // number; text that is no number gives 0.
    return static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 0));
}

// Splits on commas, trims each item and drops blank ones, so " a, ,b" gives a and b.
std::vector<std::string> SIM_SCRIPT::List(const std::string& key) const
{
    std::vector<std::string> items;
    std::stringstream in(Text(key));
    for (std::string item; std::getline(in, item, ',');)
        if (!Trim(item).empty())
            items.push_back(Trim(item));
    return items;
}

void ParseSimScript(const std::string& text, SIM_SCRIPT& script)
{
    std::string line;
    auto take = [&] {
        // A '#' comment only runs to the end of the current pair, since ';' also ends a pair:
        // "a=1#x;b=2" sets both a and b.
        const std::string pair = Trim(line.substr(0, line.find('#')));
        line.clear();
        const size_t eq = pair.find('=');
        // A pair without '=' is ignored; only the first '=' splits, so the value may contain more
        // of them.
        if (eq != std::string::npos)
            script.values[Trim(pair.substr(0, eq))] = Trim(pair.substr(eq + 1));
    };
    for (char c : text) {
        if (c == '\n' || c == ';')
            take();
        else
            line += c;
    }
    // Takes the last pair, which need not end with a newline.
    take();
}

std::string ReadSimFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SIM_SCRIPT LoadSimScript(const std::string& device)
{
    SIM_SCRIPT script;
    if (const char* file = std::getenv("BOOTSIM_SCRIPT"); file && *file)
        ParseSimScript(ReadSimFile(file), script);
    if (const char* state = std::getenv("BOOTSIM_STATE"); state && *state)
        ParseSimScript(state, script);
    if (!device.empty() && IsRegularFile(device))
        ParseSimScript(ReadSimFile(device), script);
    return script;
}
