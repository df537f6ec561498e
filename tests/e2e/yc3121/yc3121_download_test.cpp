// The station command and the port workers against the simulated boot loader on real
// pseudo-terminals: a chip per row, the loader's resend request, garbage and silence.
#include "boot/yc3121worker.h"
#include "common/strings.h"
#include "sim_loader.h"
#include "support/temp_home.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using enum StringId;

// Expected texts for runs whose settings file sets Language=ENG, whatever the test process's own
// language.
std::string English(StringId id)
{
    return LoadStrIn(id, kLanguageEnglish);
}

// Writes three parts, each opened by 0xAA: a 6-byte header with 285 filler bytes, a 6-byte header
// with a 272-byte block, and a 2-byte header with a 4-byte length and then the application. The
// length is little-endian, so 2500 (0x09C4) is written as C4 09 00 00, both at bytes 8 to 11 of
// the block and after the last header.
void WriteImage(const std::string& path, uint32_t appLength)
{
    std::vector<uint8_t> b = {0xAA, 0x01, 0x1D, 0x01, 0x00, 0x00};
    b.resize(b.size() + 285, 0x5A);
    b.insert(b.end(), {0xAA, 0x02, 0x10, 0x01, 0x00, 0x00});
    std::vector<uint8_t> info(272, 0);
    for (int i = 0; i < 4; ++i)
        info[8 + i] = static_cast<uint8_t>(appLength >> (8 * i));
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), {0xAA, 0x03});
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(appLength >> (8 * i)));
    for (uint32_t i = 0; i < appLength; ++i)
        b.push_back(static_cast<uint8_t>(i % 251));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One case of the parameterised command test: extra loader arguments, the expected exit status,
// the last status the tool prints (in English) and a text the loader's output must contain.
struct COMMAND_CASE {
    const char* name;
    std::vector<std::string> loaderArgs;
    int exitStatus;
    StringId lastStatus;
    const char* loaderLine;   // what the loader reports about the chip
};

class Yc3121Command : public ::testing::TestWithParam<COMMAND_CASE> {};

TEST_P(Yc3121Command, OneChipThroughTheStationCommand)
{
    TempHome home;
    std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=ENG\n";
    WriteImage(home.File("app.sig"), 2500);
    std::vector<std::string> loaderArgs = GetParam().loaderArgs;
    // Every case runs with --chips 1 placed before its own arguments.
    loaderArgs.insert(loaderArgs.begin(), {"--chips", "1"});
    SimLoader loader(loaderArgs);
    ASSERT_TRUE(loader.Started());

    TOOL_RUN run = RunTool({"--yc3121", "app.sig", "-p", loader.Path(), "--wait", "10"}, home.Path(), home.Path(), 30000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.output;
    const std::string result = GetParam().exitStatus == 0 ? "\"result\":\"success\"" : "\"result\":\"failure\"";
    EXPECT_NE(run.output.find(result), std::string::npos) << run.output;
    // The status must follow ": " and end a line, so a longer text that only contains it does not
    // match.
    EXPECT_NE(run.output.find(": " + English(GetParam().lastStatus) + "\n"), std::string::npos) << run.output;
    // The loader's own line confirms what the chip received, independently of the tool's report.
    EXPECT_TRUE(loader.WaitFor(GetParam().loaderLine, 5000)) << loader.Output();
}

// Case names become test names through the lambda. A resend request costs one more packet: 3
// packets with 0 resends become 4 packets with 1 resend.
INSTANTIATE_TEST_SUITE_P(
    Yc3121, Yc3121Command,
    ::testing::Values(
        COMMAND_CASE{"Programmed", {}, 0, S_DOWNLOAD_SUCCESS, "programmed, 2500 application bytes in 3 packets, 0 resends"},
        COMMAND_CASE{"AnswerFourResends", {"--resend-piece", "2"}, 0, S_DOWNLOAD_SUCCESS,
                     "programmed, 2500 application bytes in 4 packets, 1 resends"},
        COMMAND_CASE{"DebugLifeCycle", {"--life", "Debug"}, 1, S_STATUS_ERR_DOWNLOAD_FAILED, "programmed"},
        // The life line is looked for 2,000 ms after the verification, not a read's length more.
        COMMAND_CASE{"LifeLineWithinTheWindow", {"--life-delay", "1500"}, 0, S_DOWNLOAD_SUCCESS, "programmed"},
        COMMAND_CASE{"LifeLineAfterTheWindow", {"--life-delay", "2100"}, 1, S_STATUS_ERR_DOWNLOAD_FAILED, "programmed"},
        COMMAND_CASE{"GarbageForTheKey", {"--garbage-at", "2"}, 1, S_KEY_DOWNLOAD_FAILED, "dialogue broken"},
        COMMAND_CASE{"GarbageForAPiece", {"--garbage-at", "4"}, 1, S_APP_DOWNLOAD_FAILED, "dialogue broken"},
        COMMAND_CASE{"SilenceForTheInformation", {"--silent-at", "3"}, 1, S_APP_INFO_DOWNLOAD_FAILED, "dialogue broken"},
        COMMAND_CASE{"VerificationFails", {"--verify-fails"}, 1, S_VERIFY_FAILED, "programmed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Yc3121CommandInput, RefusedImageNoChipAndUsage)
{
    TempHome home;
    std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=ENG\n";
    WriteImage(home.File("app.sig"), 100);
    WriteImage(home.File("long.sig"), 100);
    std::ofstream(home.File("long.sig"), std::ios::app) << 'x';

    // long.sig is app.sig plus one byte; the tool refuses it with S_LOAD_IMAGE_FAILED and exit
    // status 1.
    TOOL_RUN refused = RunTool({"--yc3121", "long.sig", "-p", "/dev/null"}, home.Path(), home.Path());
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.output.find(English(S_LOAD_IMAGE_FAILED)), std::string::npos) << refused.output;
    // The refusal is a result like any other: one JSON object on standard output.
    const size_t json = refused.output.find("{\"result\":\"failure\",\"status\":\"" + English(S_LOAD_IMAGE_FAILED) + "\"");
    EXPECT_NE(json, std::string::npos) << refused.output;
    // The search starts at the JSON object, so the image name and applicationBytes of 0 must come
    // after its status.
    EXPECT_NE(refused.output.find("\"image\":\"long.sig\",\"applicationBytes\":0}", json), std::string::npos)
        << refused.output;

    SimLoader silentPort({"--chips", "0"}); // a port where no chip ever answers
    ASSERT_TRUE(silentPort.Started());
    // With --chips 0 nothing answers on the port, so the one-second wait ends in a failure result.
    TOOL_RUN noChip = RunTool({"--yc3121", "app.sig", "-p", silentPort.Path(), "--wait", "1"}, home.Path(), home.Path());
    EXPECT_EQ(noChip.exitStatus, 1);
    EXPECT_NE(noChip.output.find("\"result\":\"failure\""), std::string::npos) << noChip.output;

    TOOL_RUN noPort = RunTool({"--yc3121", "app.sig", "-p", home.File("no-such-port")}, home.Path(), home.Path());
    EXPECT_EQ(noPort.exitStatus, 1);
    EXPECT_NE(noPort.output.find(English(S_COM_OPEN_FAILED)), std::string::npos) << noPort.output;

    // Without -p the tool exits with status 2, which sets it apart from the failure status 1 of
    // the runs above.
    EXPECT_EQ(RunTool({"--yc3121", "app.sig"}, home.Path(), home.Path()).exitStatus, 2);
}

TEST(Yc3121CommandInput, ImageFileCutShortDuringTheDownload)
{
    // The image is read whole at the start: cutting the file down while the chip is being
    // written must neither kill the tool nor change what the chip gets.
    TempHome home;
    std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=ENG\n";
    WriteImage(home.File("app.sig"), 40000);
    SimLoader loader({"--chips", "1", "--rate", "115200"});
    ASSERT_TRUE(loader.Started());
    std::thread cut([&] {
        std::this_thread::sleep_for(1200ms);
        std::ofstream(home.File("app.sig"), std::ios::binary | std::ios::trunc) << "cut";
    });
    TOOL_RUN run = RunTool({"--yc3121", "app.sig", "-p", loader.Path(), "--wait", "10"}, home.Path(), home.Path(), 30000);
    cut.join();
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("\"result\":\"success\""), std::string::npos) << run.output;
    // 40000 both in the report and in the loader's line shows the chip got the image as it was
    // before the cut.
    EXPECT_NE(run.output.find("\"applicationBytes\":40000"), std::string::npos) << run.output;
    EXPECT_TRUE(loader.WaitFor("programmed, 40000 application bytes", 5000)) << loader.Output();
}

// Counts the finished chips of each port.
class RowsOwner : public Yc3121DownloadOwner {
public:
    void WorkerStarted(const std::string&) override {}
    // Only finished statuses are kept; the lock guards finals_ between the workers' calls and the
    // test's reads.
    void WorkerStatus(const std::string& port, const YC3121_STATUS& status) override
    {
        std::lock_guard lock(mutex_);
        if (status.finished)
            finals_[port].push_back(status.text);
    }
    void WorkerEnded(const std::string&) override {}
    // Returns a copy taken under the lock; asking about an unknown port adds an empty entry.
    std::vector<std::string> Finals(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        return finals_[port];
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> finals_;
};

TEST(Yc3121Rows, AFailingRowLeavesTheOtherRowsWorking)
{
    TempHome home;
    WriteImage(home.File("app.sig"), 5000);
    CBootImage3121 image;
    ASSERT_TRUE(image.Open(home.File("app.sig")));
    // Both rows share one opened image; the second loader sends garbage at the same point as the
    // GarbageForAPiece case, so its rows end with S_APP_DOWNLOAD_FAILED.
    SimLoader good({});
    SimLoader garbage({"--garbage-at", "4"});
    ASSERT_TRUE(good.Started());
    ASSERT_TRUE(garbage.Started());

    RowsOwner owner;
    TYC3121DownloadThread goodRow(good.Path(), image, owner);
    TYC3121DownloadThread badRow(garbage.Path(), image, owner);
    goodRow.Start();
    badRow.Start();
    // Each worker goes back to waiting for a chip after each one: the good port programs
    // chip after chip while the other keeps failing.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until the good row has three successes and the bad port two finished statuses, or
    // until 20 s pass; the checks below then show which condition fell short.
    while ((goodRow.Successes() < 3 || owner.Finals(garbage.Path()).size() < 2) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // Both workers are stopped before the checks, and Running must be false for each once Stop
    // returns.
    goodRow.Stop();
    badRow.Stop();

    EXPECT_GE(goodRow.Successes(), 3u);
    EXPECT_EQ(badRow.Successes(), 0u);
    const auto badFinals = owner.Finals(garbage.Path());
    ASSERT_GE(badFinals.size(), 2u);
    for (const auto& text : badFinals)
        EXPECT_EQ(text, LoadStr(S_APP_DOWNLOAD_FAILED));
    for (const auto& text : owner.Finals(good.Path()))
        EXPECT_EQ(text, LoadStr(S_DOWNLOAD_SUCCESS));
    EXPECT_FALSE(goodRow.Running());
    EXPECT_FALSE(badRow.Running());
}

} // namespace
