/*
 * Converts between the system clock, the local time zone and broken-down times with the reentrant
 * localtime_r and gmtime_r, and formats broken-down times as text.
 */
#include "common/timeutil.h"

#include "common/textutil.h"

int LocalTimeBiasMinutesAt(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    // tm_gmtoff counts seconds east of UTC, so negating it and dividing by 60 gives minutes west:
    // 28800 for UTC+8 gives -480.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

int LocalTimeBiasMinutes()
{
    return LocalTimeBiasMinutesAt(std::time(nullptr));
}

std::tm ShiftedTime(std::time_t when, int minutesBack)
{
    // Local time plus the bias is UTC, so the shifted time is UTC minus the given minutes.
    std::time_t shifted = when - static_cast<std::time_t>(minutesBack) * 60;
    std::tm result{};
    // Example: minutesBack -480 adds eight hours, so gmtime_r yields the wall time at UTC+8
    // whatever this machine's own zone.
    gmtime_r(&shifted, &result);
    return result;
}

std::tm ShiftedNow(int minutesBack)
{
    return ShiftedTime(std::time(nullptr), minutesBack);
}

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string FormatCompactTime(const std::tm& time)
{
    // tm counts years from 1900 and months from 0, hence the adjustments.
    return StrPrintf("%04d%02d%02d%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1,
                     time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
}

std::string FormatDisplayTime(const std::tm& time)
{
    return StrPrintf("%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                     time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
}
