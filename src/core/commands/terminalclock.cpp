/*
 * Computes the terminal's clock text by shifting the PC's broken-down local time by the difference
 * of the two time-zone biases.
 */
#include "commands/terminalclock.h"

#include "common/timeutil.h"

#include <cstdio>

int32_t LocalTimeZoneBias(std::time_t now)
{
    return LocalTimeBiasMinutesAt(now);
}

std::string TerminalClockText(const std::tm& pcLocal, int32_t pcBias, int32_t terminalBias)
{
    // Calendar arithmetic on the broken-down time, done in UTC so no zone rule interferes.
    std::tm copy = pcLocal;
    copy.tm_isdst = 0;
    // The local fields are read as if they were UTC, then shifted. With PC bias -480 and terminal
    // bias 0, 12:00 moves back 28800 s to 04:00.
    const std::time_t shifted = timegm(&copy) + static_cast<std::time_t>(pcBias - terminalBias) * 60;
    std::tm t{};
    gmtime_r(&shifted, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string TerminalClockTextNow(int32_t terminalBias)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return TerminalClockText(local, LocalTimeZoneBias(now), terminalBias);
}
