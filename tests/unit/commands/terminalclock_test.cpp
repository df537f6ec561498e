/*
 * Tests clock conversion for the terminal. TerminalClockText takes the PC's local time and the two
 * zone biases, in minutes to add to local time to reach UTC, and gives the terminal's local time
 * as YYYYMMDDhhmmss. LocalTimeZoneBias reads the bias of the process time zone at a given instant.
 */
#include "commands/terminalclock.h"

#include <gtest/gtest.h>

namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct ClockCase {
    const char* what;
    std::tm pcLocal;
    int32_t pcBias;
    int32_t terminalBias;
    const char* expected;
};

TEST(TerminalClockText, Cases)
{
    // For example, the PC at UTC+1 (bias -60) at 10:00 is 09:00 UTC, and the terminal at -480 gets
    // 17:00. A PC at UTC+5:30 (bias -330) at midnight is 18:30 UTC the day before, which is 02:30
    // at UTC+8.
    const ClockCase cases[] = {
        {"same zone", At(2024, 5, 6, 7, 8, 9), -480, -480, "20240506070809"},
        {"PC UTC+1, terminal UTC+8", At(2024, 5, 6, 10, 0, 0), -60, -480, "20240506170000"},
        {"PC UTC+8, terminal UTC", At(2024, 5, 6, 3, 0, 0), -480, 0, "20240505190000"},
        {"PC UTC-5, terminal UTC+8 crosses the year", At(2023, 12, 31, 20, 30, 0), 300, -480,
         "20240101093000"},
        {"into a leap day", At(2024, 2, 28, 23, 0, 0), 0, -60, "20240229000000"},
        {"out of a leap day", At(2024, 2, 29, 23, 0, 0), 0, -60, "20240301000000"},
        {"back over a month", At(2024, 3, 1, 0, 10, 0), -540, 0, "20240229151000"},
        {"half-hour zone", At(2024, 1, 1, 0, 0, 0), -330, -480, "20240101023000"},
    };
    for (const ClockCase& c : cases)
        EXPECT_EQ(TerminalClockText(c.pcLocal, c.pcBias, c.terminalBias), c.expected) << c.what;
}

TEST(LocalTimeZoneBias, FollowsTheProcessZoneWithDaylightSaving)
{
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    // A POSIX TZ rule for Central Europe with summer time. tzset makes the C library read the new
    // TZ.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(LocalTimeZoneBias(1704067200), -60);    // 2024-01-01 00:00 UTC, winter
    EXPECT_EQ(LocalTimeZoneBias(1719792000), -120);   // 2024-07-01 00:00 UTC, summer
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(LocalTimeZoneBias(1719792000), 0);
    // The earlier TZ is restored, or removed if there was none, so later tests run in the zone
    // they started with.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
