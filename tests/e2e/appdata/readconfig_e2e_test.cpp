// The read-configuration job on several simulated terminals at once (ptys named as ports),
// one of them plugged in late, and the headless "tdtool --read-config" on the same job.
#include "../batch/batch_fixture.h"
#include "rowrecorder.h"

#include "appdata/portrowjob.h"
#include "common/strings.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

namespace {

std::string Text(StringId id) { return LoadStr(id); }

class ReadConfigJobTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguage(); }
    // Stops every row's job so no thread outlives the rows or the recorder; rows whose job already
    // ended and was stopped get another StopRowJob here.
    void TearDown() override
    {
        for (auto& row : rows_)
            StopRowJob(*row);
    }

    // The rows are held through unique_ptr so their addresses stay fixed while the vector grows,
    // because running jobs keep a reference to their row; row numbers start at 1.
    PORT_PARAM& AddRow(const std::string& port, bool printLabel = false)
    {
        rows_.push_back(std::make_unique<PORT_PARAM>());
        PORT_PARAM& row = *rows_.back();
        row.owner = &recorder_;
        row.row = rows_.size();
        row.portName = port;
        row.printLabel = printLabel;
        return row;
    }

    TempHome home_;
    TerminalRack rack_{home_.Path()};
    RowRecorder recorder_;
    std::vector<std::unique_ptr<PORT_PARAM>> rows_;
};

TEST_F(ReadConfigJobTest, SeveralPortsAtOnceWithOneUnpluggedUntilItReturns)
{
    ASSERT_TRUE(rack_.Plug(1, {"--model", "T1", "--sn", "SN-ONE"})) << rack_.Sim(1).Error();
    ASSERT_TRUE(rack_.Plug(2, {"--model", "T2", "--sn", "SN-TWO", "--config", "HW=WIFI 4G"}))
        << rack_.Sim(2).Error();
    // The third link has no terminal behind it yet, and its job is started all the same.
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(StartRowJob(AddRow(rack_.LinkPath(n)), RowJobKind::ReadConfig));

    ASSERT_TRUE(recorder_.WaitForEnd(1, 10000));
    ASSERT_TRUE(recorder_.WaitForEnd(2, 10000));
    // Statuses collapses repeats, so this is the order of the distinct statuses.
    const std::vector<std::string> happy = {Text(StringId::S_STARTTING), Text(StringId::S_READY),
                                            Text(StringId::S_QUERY_SUCCESS)};
    EXPECT_EQ(recorder_.Statuses(1), happy);
    EXPECT_EQ(recorder_.Statuses(2), happy);
    const ROW_REPORT last = recorder_.Of(2, "update").back();
    EXPECT_TRUE(last.select);
    EXPECT_EQ(last.config.model, "T2");
    EXPECT_EQ(last.config.serialNumber, "SN-TWO");
    // The reading's time text is exactly 19 characters long.
    EXPECT_EQ(last.config.time.size(), 19u);
    // The length 11 includes the zero byte after the ten characters of "HW=WIFI 4G", so the entry
    // must be zero-terminated in the block.
    EXPECT_NE(rows_[1]->ConfigBlock().find(std::string("HW=WIFI 4G\0", 11)), std::string::npos);
    EXPECT_EQ(recorder_.Of(1, "ended").size(), 1u);

    // The third terminal is not there: a failed open about every 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const size_t failures = recorder_.CountStatus(3, Text(StringId::S_OPEN_PORT_FAILED));
    EXPECT_GE(failures, 6u);
    EXPECT_LE(failures, 12u);
    EXPECT_TRUE(recorder_.Of(3, "ended").empty());

    ASSERT_TRUE(rack_.Plug(3, {"--sn", "SN-THREE"})) << rack_.Sim(3).Error();
    ASSERT_TRUE(recorder_.WaitForEnd(3, 10000));
    // The failed opens appear once here because Statuses collapses repeats.
    const std::vector<std::string> late = {Text(StringId::S_STARTTING),
                                           Text(StringId::S_OPEN_PORT_FAILED),
                                           Text(StringId::S_READY), Text(StringId::S_QUERY_SUCCESS)};
    EXPECT_EQ(recorder_.Statuses(3), late);
    EXPECT_EQ(recorder_.Of(3, "update").back().config.serialNumber, "SN-THREE");
    // One reading per start.
    EXPECT_EQ(rack_.Count(1, "0xFB"), 1u);
    EXPECT_EQ(rack_.Count(3, "0xFB"), 1u);
}

TEST_F(ReadConfigJobTest, LabelIsPrintedWithTheBlockAndItsOutcomeShown)
{
    ASSERT_TRUE(rack_.Plug(1, {"--sn", "LABEL-1"})) << rack_.Sim(1).Error();
    // The same terminal is read twice on new rows, numbered 1 and 2: first the label print
    // succeeds, then it fails.
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        recorder_.labelAnswer = answer;
        PORT_PARAM& row = AddRow(rack_.LinkPath(1), true);
        ASSERT_TRUE(StartRowJob(row, RowJobKind::ReadConfig));
        ASSERT_TRUE(recorder_.WaitForEnd(row.row, 10000));
        StopRowJob(row);
        const std::vector<std::string> statuses = recorder_.Statuses(row.row);
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[statuses.size() - 2], Text(StringId::S_START_PRINT_LABLE));
        EXPECT_EQ(statuses.back(), Text(answer ? StringId::S_START_PRINT_LABLE_SUCCESS
                                               : StringId::S_START_PRINT_LABLE_FAILED));
    }
    // Label reports carry row 0 because PrintLabel gets no row, and their status holds the kind as
    // text.
    const auto labels = recorder_.Of(0, "label");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].status, "1");
    EXPECT_EQ(labels[0].text, rows_[0]->ConfigBlock());
    EXPECT_NE(labels[0].text.find("SN=LABEL-1"), std::string::npos);
}

TEST_F(ReadConfigJobTest, AFailedReadEndsTheJobWithItsText)
{
    // The terminal answers the 0xFB reading with status 7, and the job fails; the long wait gives
    // the job time for its retries.
    ASSERT_TRUE(rack_.Plug(1, {"--status", "0xFB=7"})) << rack_.Sim(1).Error();
    PORT_PARAM& row = AddRow(rack_.LinkPath(1));
    ASSERT_TRUE(StartRowJob(row, RowJobKind::ReadConfig));
    ASSERT_TRUE(recorder_.WaitForEnd(row.row, 40000));
    const ROW_REPORT last = recorder_.Of(row.row, "update").back();
    // The failure status is two texts joined together.
    EXPECT_EQ(last.status, Text(StringId::S_GET_TERMINAL_INFO) + Text(StringId::S_FAILED));
    EXPECT_TRUE(last.select);
    EXPECT_TRUE(row.ConfigBlock().empty());
}

TEST_F(ReadConfigJobTest, AStoppedJobEndsWhileThePortIsMissing)
{
    // Link 9 is never plugged in, so the job can only keep failing to open it.
    PORT_PARAM& row = AddRow(rack_.LinkPath(9));
    ASSERT_TRUE(StartRowJob(row, RowJobKind::ReadConfig));
    ASSERT_TRUE(recorder_.WaitForStatus(row.row, Text(StringId::S_OPEN_PORT_FAILED), 2000));
    // Stop has to return within 500 ms, even though the job is between tries, and the job reports
    // its end exactly once.
    const auto start = std::chrono::steady_clock::now();
    StopRowJob(row);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(recorder_.Of(row.row, "ended").size(), 1u);
}

// The last line starting with '{' wins, even if it fails to parse, which leaves a discarded value;
// with no such line the result stays null.
nlohmann::json LastJsonLine(const std::string& output)
{
    nlohmann::json found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '{')
            found = nlohmann::json::parse(line, nullptr, false);
    }
    return found;
}

class ReadConfigCommandTest : public ::testing::Test {
protected:
    TempHome home_;
    TerminalRack rack_{home_.Path()};
};

TEST_F(ReadConfigCommandTest, PrintsTheConfigurationAsOneJsonObject)
{
    NamePortsInSettings(rack_, 1, 1);
    ASSERT_TRUE(rack_.Plug(1, {"--model", "M9", "--sn", "CMD-1", "--config", "WMAC=11-22-33"}))
        << rack_.Sim(1).Error();
    // Port 1 is asked for at 460800 baud.
    TOOL_RUN run = RunTool({"--read-config", "-p", "1", "-b", "460800"}, home_.Path(), home_.Path(), 30000);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const nlohmann::json config = LastJsonLine(run.output);
    ASSERT_TRUE(config.is_object()) << run.output;
    EXPECT_EQ(config.value("TYPE", ""), "M9");
    EXPECT_EQ(config.value("SN", ""), "CMD-1");
    EXPECT_EQ(config.value("WMAC", ""), "11-22-33");
    EXPECT_EQ(rack_.Count(1, "0xF7"), 1u);   // the asked rate was announced

    // Port 0 lets the system choose a free TCP port, which Port() then reports.
    TdsimProcess tcp({"--tcp", "127.0.0.1:0", "--sn", "NET-7"});
    ASSERT_TRUE(tcp.Started()) << tcp.Error();
    run = RunTool({"--read-config", "--tcp", "127.0.0.1:" + std::to_string(tcp.Port())}, home_.Path(),
                  home_.Path(), 30000);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(LastJsonLine(run.output).value("SN", ""), "NET-7");
}

TEST_F(ReadConfigCommandTest, FailuresExitOneWithTheirText)
{
    NamePortsInSettings(rack_, 1, 2);
    // Port 1 is named but has no terminal behind it; a fresh home prints English.
    TOOL_RUN run = RunTool({"--read-config", "-p", "1"}, home_.Path(), home_.Path(), 30000);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.output.find(LoadStrIn(StringId::S_OPEN_PORT_FAILED, kLanguageEnglish)), std::string::npos)
        << run.output;

    ASSERT_TRUE(rack_.Plug(2, {"--status", "0xFB=7"})) << rack_.Sim(2).Error();
    run = RunTool({"--read-config", "-p", "2"}, home_.Path(), home_.Path(), 60000);
    EXPECT_EQ(run.exitStatus, 1);
    // A failed read prints no JSON object line, so the result stays a null value.
    EXPECT_EQ(LastJsonLine(run.output), nlohmann::json()) << run.output;

    // Without a port, the command is a usage error and exits 2.
    run = RunTool({"--read-config"}, home_.Path(), home_.Path(), 30000);
    EXPECT_EQ(run.exitStatus, 2);
}

} // namespace
