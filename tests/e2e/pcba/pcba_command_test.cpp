// tdtool --pcba against a simulated board registered as a port in the settings.
#include "board_process.h"

#include "support/temp_home.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

void WriteSettings(const TempHome& home, const std::string& board, const std::string& pcbaLines)
{
    std::ofstream(home.File("tdtool.ini")) << "[Ports]\nCOM41=" << board << "\n[PCBA]\n"
                                           << pcbaLines;
}

}  // namespace

TEST(PcbaCommand, AnswerFileAnswersAndResultIsOneJsonLine)
{
    BoardProcess board({"--line", "handshake:", "--line", "prod_num:A123", "--line", "req:",
                        "--line", "qstn:Beep heard?", "--line", "success:all ok"});
    ASSERT_TRUE(board.Started()) << board.Error();
    TempHome home;
    WriteSettings(home, board.Path(), "ITEMS=battery,printer,\nAnswerFile=answers.txt\n");
    std::ofstream(home.File("answers.txt")) << "Beep heard?=PASS\n";
    const TOOL_RUN run = RunTool({"--pcba", "--count", "1"}, home.Path(), home.Path(), 30000);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(
                  R"({"port":"COM41","passed":true,"processNo":"A123","result":"all ok"})"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(board.Count("recv req:battery,printer,"), 1u);
    EXPECT_EQ(board.Count("recv qstn:PASS"), 1u);
}

TEST(PcbaCommand, UnansweredQuestionFailsAndCtrlCStops)
{
    BoardProcess board({"--line", "handshake:", "--line", "qstn:LCD ok?", "--line", "fail:LCD"});
    ASSERT_TRUE(board.Started()) << board.Error();
    TempHome home;
    WriteSettings(home, board.Path(), "ITEMS=lcd,\n");
    const TOOL_RUN run = RunTool({"--pcba", "--filter", "*"}, home.Path(), home.Path(), 30000,
                                 [&] { return board.Count("done") > 0; });
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 1) << run.output;   // the board failed
    EXPECT_NE(run.output.find("question \"LCD ok?\" failed: no answer file"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(R"({"port":"COM41","passed":false,"processNo":"","result":"LCD"})"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(board.Count("recv qstn:ERROR"), 1u);
}

TEST(PcbaCommand, NoItemsIsRefused)
{
    TempHome home;
    const TOOL_RUN run = RunTool({"--pcba"}, home.Path(), home.Path(), 10000);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.output.find("Please select test items"), std::string::npos) << run.output;
}
