#pragma once
// Clock arithmetic for setting a terminal's clock. Biases are in minutes and follow the
// platform convention: bias added to local time gives UTC (UTC+8 is -480).
#include <cstdint>
#include <ctime>
#include <string>

// The PC's current bias, daylight saving included.
int32_t LocalTimeZoneBias(std::time_t now);

// "YYYYMMDDHHmmss" of the terminal's local time: the PC's local time plus the PC's bias minus
// the terminal's bias.
std::string TerminalClockText(const std::tm& pcLocal, int32_t pcBias, int32_t terminalBias);

// The same for the current moment.
std::string TerminalClockTextNow(int32_t terminalBias);
