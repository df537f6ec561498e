/*
 * Checks the progress line text and two request texts sent for the job owner. A message is {text,
 * total, done}. The percentage is appended only when total is non-zero, and it is truncated: 2 of
 * 3 shows 66%. Totals near four billion must not overflow.
 */
#include "jobs/progressmsg.h"
#include "jobs/treejobowner.h"

#include <gtest/gtest.h>

TEST(ProgressLine, RatioIsTruncatedAndOptional)
{
    struct Case {
        PROGRESS_MSG msg;
        const char* expected;
    };
    const Case cases[] = {
        {{"同步时钟...", 0, 0}, "同步时钟..."},
        {{"下载文件", 3, 2}, "下载文件 ...66%"},
        {{"下载文件", 100, 0}, "下载文件 ...0%"},
        {{"big", 4000000000u, 3999999999u}, "big ...99%"},   // no overflow on large files
        {{"done", 7, 7}, "done ...100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgressLine(c.msg), c.expected);
}

TEST(OwnerRequestTexts, FlowNumberAndBatteryIdentifier)
{
    EXPECT_EQ(FlowNumberSettingText("A1"), "<setting><production-number>A1</production-number></setting>");
    EXPECT_EQ(BatteryIdText('C'), "<battery_id>C</battery_id>");
}
