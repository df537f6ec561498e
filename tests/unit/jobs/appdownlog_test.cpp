// The day's AppDown log: a serial number or package name from outside cannot forge a record.
#include "jobs/applogstep.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    // Returns the file's lines without their newlines. A missing file gives an empty list.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string TodaysLog()
{
    // The log file is named from the local date, so this finds the file the appends just wrote to.
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return AppDownLogPath(local);
}

TEST(AppDownLog, HostileSerialNumberAndPackageNameStayInTheirFields)
{
    TempHome home;
    std::string error;
    // The newline in the serial becomes a space, and the field is quoted because it contains
    // commas. The comma-bearing package name is quoted too, so no forged second line appears.
    ASSERT_TRUE(AppendAppDownLog("SN-1\n2026-01-01 00:00:00, FORGED, Y, evil.pkg", true, "a,b.pkg", error))
        << error;
    ASSERT_TRUE(AppendAppDownLog("SN-2", false, "plain.pkg", error)) << error;
    std::vector<std::string> lines = Lines(TodaysLog());
    ASSERT_EQ(lines.size(), 3u) << "a header and one line per download";
    EXPECT_EQ(lines[0], "Time, SN, DeleteAllFile, PkgName");
    EXPECT_NE(lines[1].find(", \"SN-1 2026-01-01 00:00:00, FORGED, Y, evil.pkg\", Y, \"a,b.pkg\""),
              std::string::npos)
        << lines[1];
    // Fields without commas stay unquoted, and a false flag is written as N.
    EXPECT_NE(lines[2].find(", SN-2, N, plain.pkg"), std::string::npos) << lines[2];
}

}  // namespace
