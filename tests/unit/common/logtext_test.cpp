// Outside text on its way into logs and CSV files: no value may start a line of its own or
// split into more fields than it is.
#include "common/logtext.h"

#include <gtest/gtest.h>

namespace {

struct LogTextCase {
    const char* what;
    std::string in;
    std::string logText;
    std::string csvField;
};

void PrintTo(const LogTextCase& c, std::ostream* out) { *out << c.what; }

class LogTextTest : public ::testing::TestWithParam<LogTextCase> {};

TEST_P(LogTextTest, ControlCharactersAreReplacedAndCommasQuoted)
{
    const LogTextCase& c = GetParam();
    EXPECT_EQ(LogSafeText(c.in), c.logText);
    EXPECT_EQ(CsvField(c.in), c.csvField);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LogTextTest,
    ::testing::Values(
        LogTextCase{"Plain", "SN-0042", "SN-0042", "SN-0042"},
        LogTextCase{"LineBreaks", "SN\r\n2026-01-01, FORGED", "SN  2026-01-01, FORGED", "\"SN  2026-01-01, FORGED\""},
        LogTextCase{"OtherControls", std::string("a\tb\x1b[2Jc\x7f" "d\0e", 12), "a b [2Jc d e", "a b [2Jc d e"},
        LogTextCase{"Quotes", "say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\""},
        LogTextCase{"CommaOnly", "a,b", "a,b", "\"a,b\""},
        LogTextCase{"Utf8Kept", "终端\xB2\xE2", "终端\xB2\xE2", "终端\xB2\xE2"},
        LogTextCase{"Empty", "", "", ""}),
    [](const ::testing::TestParamInfo<LogTextCase>& info) { return std::string(info.param.what); });

}  // namespace
