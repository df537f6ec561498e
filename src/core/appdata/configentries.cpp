/*
 * Splits a NUL-separated block into name/value pairs at each entry's first "=".
 */
#include "appdata/configentries.h"

bool SplitConfigBlock(const std::string& block, CONFIG_ENTRIES& entries)
{
    entries.clear();
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos)
            end = block.size();
        const std::string entry = block.substr(start, end - start);
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            return false;
        entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        // Two NULs in a row give an empty entry and false. "A=1\0B=x=y" gives (A,1) and (B,x=y).
        start = end + 1;
    }
    return true;
}
