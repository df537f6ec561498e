#pragma once
// Making outside text fit for log and CSV lines. Values that come from a terminal, a server or
// a file may hold line breaks or other control characters; written as they are they would
// start a forged record or break a line reader.
#include <string>
#include <string_view>

// The text with every control character (0x00-0x1F and 0x7F: line breaks, tabs, escapes, NUL)
// replaced by a blank. Other bytes (UTF-8, legacy code pages) are kept.
std::string LogSafeText(std::string_view text);

// One CSV field: LogSafeText, then enclosed in double quotes (inner quotes doubled) when it
// holds a comma or a double quote, so it stays one field of one record.
std::string CsvField(std::string_view text);
