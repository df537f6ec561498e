/*
 * Reduces a name to one file-name component. It cuts after the last separator, drops a drive
 * prefix, replaces unusable characters with "_", and refuses names made only of dots and spaces.
 */
#include "barcode/certfilename.h"

#include <cctype>
#include <cstring>

std::string SafeBaseName(const std::string& name)
{
    std::string base = name;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    // "C:key" becomes "key".
    if (base.size() >= 2 && std::isalpha(static_cast<unsigned char>(base[0])) && base[1] == ':')
        base.erase(0, 2);
    for (char& ch : base) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F || std::strchr("<>:\"|?*", ch) != nullptr)
            ch = '_';
    }
    // Names like " . " or "..." also give empty.
    if (base == "." || base == ".." || base.find_first_not_of(". ") == std::string::npos)
        return {};
    return base;
}
