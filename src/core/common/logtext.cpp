/*
 * Turns outside text into single-line log and CSV values: LogSafeText blanks control bytes, and
 * CsvField quotes the result only when a comma or quote appears.
 */
#include "common/logtext.h"

namespace {

bool IsControl(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::string LogSafeText(std::string_view text)
{
    std::string safe(text);
    for (char& c : safe)
        if (IsControl(c))
            c = ' ';
    return safe;
}

std::string CsvField(std::string_view text)
{
    std::string safe = LogSafeText(text);
    // Line breaks are already blanked, so only commas and quotes need quoting; a"b becomes "a""b".
    if (safe.find_first_of(",\"") == std::string::npos)
        return safe;
    std::string quoted = "\"";
    for (char c : safe) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}
