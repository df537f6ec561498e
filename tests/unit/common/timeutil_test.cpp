// Time-zone bias and the shifted clock used for terminals.
#include "common/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

TEST(TimeUtil, BiasIsUtcMinusLocalTime)
{
    {
        TimeZone tz("CST-8");
        EXPECT_EQ(LocalTimeBiasMinutes(), -480);
    }
    {
        TimeZone tz("UTC0");
        EXPECT_EQ(LocalTimeBiasMinutes(), 0);
    }
    {
        TimeZone tz("EST5");
        EXPECT_EQ(LocalTimeBiasMinutes(), 300);
    }
}

TEST(TimeUtil, ShiftedTimeIsTheTimeOfAnotherBias)
{
    const std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(FormatCompactTime(ShiftedTime(when, 0)), "20231114221320");
    EXPECT_EQ(FormatCompactTime(ShiftedTime(when, -480)), "20231115061320");  // UTC+8
    EXPECT_EQ(FormatDisplayTime(ShiftedTime(when, 90)), "2023-11-14 20:43:20");
    // Whatever the PC's zone, a terminal with the PC's own bias gets the PC's local time.
    TimeZone tz("CST-8");
    std::tm local{};
    localtime_r(&when, &local);
    EXPECT_EQ(FormatCompactTime(ShiftedTime(when, LocalTimeBiasMinutes())), FormatCompactTime(local));
}

}  // namespace
