// tdtool --pcba against a simulated board registered as a port in the settings.
#include "board_process.h"

#include "support/temp_home.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>

namespace {

// The board's pty is registered as port COM41, which is why every JSON result names "COM41";
// pcbaLines supply the [PCBA] section as written.
void WriteSettings(const TempHome& home, const std::string& board, const std::string& pcbaLines)
{
    std::ofstream(home.File("tdtool.ini")) << "[Ports]\nCOM41=" << board << "\n[PCBA]\n"
                                           << pcbaLines;
}

}  // namespace

TEST(PcbaCommand, AnswerFileAnswersAndResultIsOneJsonLine)
{
    // The board sends these lines in order; the tool must reply to handshake, prod_num, req and
    // qstn, and success ends the board's script with the text "all ok".
    BoardProcess board({"--line", "handshake:", "--line", "prod_num:A123", "--line", "req:",
                        "--line", "qstn:Beep heard?", "--line", "success:all ok"});
    ASSERT_TRUE(board.Started()) << board.Error();
    TempHome home;
    WriteSettings(home, board.Path(), "ITEMS=battery,printer,\nAnswerFile=answers.txt\n");
    // The answer file maps the question text exactly as the board sends it to the reply PASS.
    std::ofstream(home.File("answers.txt")) << "Beep heard?=PASS\n";
    // With --count 1 the run ends on its own after one board result, so no stop condition is
    // passed.
    const TOOL_RUN run = RunTool({"--pcba", "--count", "1"}, home.Path(), home.Path(), 30000);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(
                  R"({"port":"COM41","passed":true,"processNo":"A123","result":"all ok"})"),
              std::string::npos)
        << run.output;
    // The req reply carries the configured ITEMS, trailing comma included.
    EXPECT_EQ(board.Count("recv req:battery,printer,"), 1u);
    EXPECT_EQ(board.Count("recv qstn:PASS"), 1u);
}

TEST(PcbaCommand, UnansweredQuestionFailsAndCtrlCStops)
{
    BoardProcess board({"--line", "handshake:", "--line", "qstn:LCD ok?", "--line", "fail:LCD"});
    ASSERT_TRUE(board.Started()) << board.Error();
    TempHome home;
    // No AnswerFile is configured, so the question cannot be answered from a file.
    WriteSettings(home, board.Path(), "ITEMS=lcd,\n");
    // Without --count the run does not end by itself; the callback turns true once the board has
    // logged done, and that is the point at which the run is stopped.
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
    // The unanswered question is replied to with ERROR, and the board then sends fail.
    EXPECT_EQ(board.Count("recv qstn:ERROR"), 1u);
}

TEST(PcbaCommand, NoItemsIsRefused)
{
    TempHome home;
    // No settings file exists, so there are no items, and the run is refused before any port is
    // used.
    const TOOL_RUN run = RunTool({"--pcba"}, home.Path(), home.Path(), 10000);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.output.find("Please select test items"), std::string::npos) << run.output;
}

TEST(PcbaCommand, RunEndingWithoutEnoughResultsFails)
{
    // Interrupted (Ctrl-C or SIGTERM) before any board answered: nothing was tested.
    for (const int signal : {SIGINT, SIGTERM}) {
        TempHome home;
        std::ofstream(home.File("tdtool.ini")) << "[PCBA]\nITEMS=battery,\n";
        const auto start = std::chrono::steady_clock::now();
        const TOOL_RUN run = RunTool({"--pcba", "--count", "5"}, home.Path(), home.Path(), 30000,
                                     [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(1); },
                                     signal);
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.exitStatus, 1) << "signal " << signal << ": " << run.output;
    }

    // One board passed, two were asked for.
    BoardProcess board({"--line", "handshake:", "--line", "prod_num:B7", "--line", "req:", "--line", "success:ok"});
    ASSERT_TRUE(board.Started()) << board.Error();
    TempHome home;
    WriteSettings(home, board.Path(), "ITEMS=battery,\n");
    // Only one board exists but two results are requested; the run is stopped after the board logs
    // done, and it exits with 1 even though the single result passed.
    const TOOL_RUN run = RunTool({"--pcba", "--count", "2"}, home.Path(), home.Path(), 30000,
                                 [&] { return board.Count("done") > 0; });
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find(R"({"port":"COM41","passed":true,"processNo":"B7","result":"ok"})"), std::string::npos)
        << run.output;
}

TEST(PcbaCommand, ItemsAreKeywordsOrCaptionsAndUnknownOnesAreRefused)
{
    TempHome home;
    // An unknown item is refused with exit status 2, not 1; the message quotes the unknown word
    // and lists the known keywords.
    const TOOL_RUN refused = RunTool({"--pcba", "--items", "battery,LED,printr"}, home.Path(), home.Path(), 10000);
    EXPECT_EQ(refused.exitStatus, 2) << refused.output;
    EXPECT_NE(refused.output.find("\"printr\""), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("battery, tf, touchscreen"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("printer, kbd_backlight"), std::string::npos) << refused.output;

    // Captions ("LED", "SIM2") and keywords in any case name the same items.
    BoardProcess board({"--line", "handshake:", "--line", "prod_num:C1", "--line", "req:", "--line", "success:ok"});
    ASSERT_TRUE(board.Started()) << board.Error();
    // The same home is reused; the settings list lcd, but --items takes precedence, as the req
    // reply shows.
    WriteSettings(home, board.Path(), "ITEMS=lcd,\n");
    const TOOL_RUN run =
        RunTool({"--pcba", "--items", "Battery, LED,SIM2,printer", "--count", "1"}, home.Path(), home.Path(), 30000);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // "Battery" becomes battery, "LED" becomes nfc_led and "SIM2" becomes 2sim, and the spaces
    // after commas are ignored.
    EXPECT_EQ(board.Count("recv req:battery,nfc_led,2sim,printer,"), 1u) << run.output;
}
