// The download's database-and-log step end to end: tdtool downloads to the simulated terminal
// with "写数据库" and "写日志" set, the MES test server receives a verified "fileDown" record,
// and the day's AppDown log gets its header once and one line per download.
#include "support/test_paths.h"
#include "mes_fixture.h"

#include "common/settings.h"
#include "package/packagedocument.h"
#include "support/tdsim_process.h"
#include "support/tool_process.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class SilentUi : public PackageUi {
public:
    // Answers every yes/no question with its default, which is yes unless no is the default, and
    // discards all messages, so opening a package never waits on a user.
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Path of today's log in the given home: "AppDown_", the local year, month and day as eight
// digits, then ".log".
std::string TodaysLogPath(const std::string& home)
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "AppDown_%Y%m%d.log", &local);
    return home + "/" + name;
}

TEST_F(MesTest, DownloadWritesFileDownRecordAndDailyLog)
{
    StartServer();
    WriteServerSettings();
    // This test turns both settings on. The next test turns on only WriteLocalAppLog and has no
    // server; the third turns on only WriteAppLog and expects no local log.
    ASSERT_TRUE(WriteSettingBool("Task", "WriteAppLog", true));
    ASSERT_TRUE(WriteSettingBool("Task", "WriteLocalAppLog", true));

    const std::string package = home_ + "/line.pkg";
    const std::string sample = std::string(TDTOOL_SOURCE_DIR) + "/samples/font.ttf";
    TOOL_RUN build = RunTool({"-a", package, "-c", "-f", sample, "-e", "-m", "0"}, home_, home_);
    ASSERT_EQ(build.exitStatus, 0) << build.output;
    SilentUi ui;
    PackageDocument document(ui);
    ASSERT_TRUE(document.OpenPackage(package));
    // The package's 64-character digest text is what each fileDown record must carry as FPKG_HASH.
    const std::string digest = document.DigestText();
    ASSERT_EQ(digest.size(), 64u);

    TdsimProcess sim({"--pty", "--sn", "SN-LINE-0042"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Two downloads to the same terminal must give two records and two log lines under a single
    // header.
    for (int run = 0; run < 2; ++run) {
        TOOL_RUN download = RunTool({"-a", package, "-p", sim.Path(), "-l", "-e", "-m", "1"}, home_, home_);
        ASSERT_EQ(download.exitStatus, 0) << download.output;
    }

    int fileDownRecords = 0;
    for (const auto& request : server_->Requests()) {
        // Every request, whatever its path, must have passed the server's verification. Only
        // posData requests are counted as records.
        EXPECT_TRUE(request["verified"]) << request.dump();
        if (request["path"] != "/platform/mes/posData")
            continue;
        auto body = nlohmann::json::parse(request["body"].get<std::string>());
        EXPECT_EQ(body["dataType"], "fileDown");
        const auto& data = body["data"][0];
        EXPECT_EQ(data["FSN"], "SN-LINE-0042") << body.dump();
        EXPECT_EQ(data["FPKG_NAME"], "line.pkg");
        EXPECT_EQ(data["FPKG_HASH"], digest);
        ++fileDownRecords;
    }
    EXPECT_EQ(fileDownRecords, 2);

    auto lines = Lines(TodaysLogPath(home_));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Time, SN, DeleteAllFile, PkgName");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(", SN-LINE-0042, N, line.pkg"), std::string::npos) << lines[i];
        // Each line must be as long as a sample line made of a 19-character time stamp, the
        // serial, the N flag and the package name; only the sample's length matters.
        EXPECT_EQ(lines[i].size(), std::string("2026-12-13 15:50:00, SN-LINE-0042, N, line.pkg").size());
    }
}

TEST_F(MesTest, SerialNumberWithALineBreakCannotForgeALogRecord)
{
    ASSERT_TRUE(WriteSettingBool("Task", "WriteLocalAppLog", true));
    const std::string package = home_ + "/line.pkg";
    TOOL_RUN build = RunTool({"-a", package, "-c", "-e", "-m", "0"}, home_, home_);
    ASSERT_EQ(build.exitStatus, 0) << build.output;

    // The serial carries CR LF followed by a whole forged log record.
    TdsimProcess sim({"--pty", "--sn", "SN-7\r\n2026-01-01 00:00:00, FORGED, Y, evil.pkg"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN download = RunTool({"-a", package, "-p", sim.Path(), "-l", "-e", "-m", "1"}, home_, home_);
    ASSERT_EQ(download.exitStatus, 0) << download.output;

    auto lines = Lines(TodaysLogPath(home_));
    ASSERT_EQ(lines.size(), 2u) << "the header and one record";
    // The serial is quoted in double quotes, with the CR and the LF each replaced by a space
    // (hence the two spaces after SN-7). The forged text therefore stays inside one field.
    EXPECT_NE(lines[1].find(", \"SN-7  2026-01-01 00:00:00, FORGED, Y, evil.pkg\", N, line.pkg"),
              std::string::npos)
        << lines[1];
}

TEST_F(MesTest, DownloadReportsWhyTheDatabaseStepFailed)
{
    // The server answers posData with an error.
    StartServer({"--mode", "posData=error"});
    WriteServerSettings();
    ASSERT_TRUE(WriteSettingBool("Task", "WriteAppLog", true));
    const std::string package = home_ + "/line.pkg";
    TOOL_RUN build = RunTool({"-a", package, "-c", "-e", "-m", "0"}, home_, home_);
    ASSERT_EQ(build.exitStatus, 0) << build.output;

    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN download = RunTool({"-a", package, "-p", sim.Path(), "-l", "-e", "-m", "1"}, home_, home_);
    EXPECT_NE(download.exitStatus, 0);
    std::ifstream result(home_ + "/Result.txt");
    std::string text((std::istreambuf_iterator<char>(result)), {});
    // Result.txt must hold exactly "Result=-1", with no line end.
    EXPECT_EQ(text, "Result=-1");
    // The MES's own words reach the operator, and the terminal is not told the download ended.
    EXPECT_NE(download.output.find("Download failed"), std::string::npos) << download.output;
    for (const auto& f : sim.Frames())
        EXPECT_NE(f["command"], "0xFA");
    // No local log file exists, since this test turns on only WriteAppLog.
    EXPECT_FALSE(fs::exists(TodaysLogPath(home_)));
}

} // namespace
