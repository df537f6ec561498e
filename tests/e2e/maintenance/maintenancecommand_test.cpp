// tdtool --maintenance: the headless maintenance operation with the virtual card in pcscd's
// vpcd reader, the authorisation test servers and the simulated terminal. A fresh home runs the
// tool in English.
#include "authrig.h"

#include "common/strings.h"
#include "support/pcsc_rig.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using enum StringId;

// Loads the text in English whatever language the tool is set to, so expectations match what a
// fresh home prints.
std::string English(StringId id)
{
    return LoadStrIn(id, kLanguageEnglish);
}

// Returns the first stdout line that starts with '{', parsed without exceptions. A malformed line
// gives a discarded value and no such line gives null, so callers assert is_object() to catch
// both.
nlohmann::json JsonLine(const std::string& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{')
            return nlohmann::json::parse(line, nullptr, false);
    return nlohmann::json();
}

// Counts the frames the simulator recorded whose "command" field equals the given text, such as
// "0xFE".
size_t CountFrames(const TdsimProcess& sim, const std::string& command)
{
    size_t n = 0;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            ++n;
    return n;
}

class MaintenanceCommandTest : public ::testing::Test {
protected:
    // Skips rather than fails when the PC/SC rig is not available, and configures the
    // authorisation servers before any card is read.
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    PROGRAM_RUN Maintenance(const std::vector<std::string>& args, const std::string& input = "")
    {
        // The extra arguments follow --maintenance in the order given.
        std::vector<std::string> argv = {TDTOOL_PATH, "--maintenance"};
        argv.insert(argv.end(), args.begin(), args.end());
        // TDTOOL_HOME points at the test's own home and the display variables are emptied, so the
        // tool finds no graphical session; input is fed to standard input.
        return RunProgram(argv, {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          input, 60000);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
};

TEST_F(MaintenanceCommandTest, UsageAndUnconfirmedFormatStopBeforeTheTerminal)
{
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const std::vector<std::vector<std::string>> usage = {
        {"wipe", "-p", sim.Path()},             // unknown operation
        {"clear-password"},                     // no terminal
        {"clear-password", "--tcp", "127.0.0.1"},
        {"clear-password", "-p", sim.Path(), "--card-wait", "x"},
    };
    // Each malformed command line must end with status 2 and the usage text on stderr.
    for (const auto& args : usage) {
        const PROGRAM_RUN run = Maintenance(args);
        EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args) << run.err;
        EXPECT_NE(run.err.find("usage: tdtool --maintenance"), std::string::npos) << run.err;
    }
    // Standard input is no terminal here: formatting needs --yes.
    const PROGRAM_RUN format = Maintenance({"format", "-p", sim.Path()}, "y\n");
    EXPECT_EQ(format.exitStatus, 2) << format.err;
    EXPECT_NE(format.err.find(English(S_MAINT_FORMAT_CONFIRM)), std::string::npos) << format.err;
    // Checked once after all five runs, so neither the usage errors nor the refused format sent a
    // single frame.
    EXPECT_EQ(sim.Frames().size(), 0u) << "nothing is sent to the terminal";
}

TEST_F(MaintenanceCommandTest, FirstGenerationCardClearsThePasswordAndIsRefusedWithoutTheRight)
{
    V1_CARD v1;
    v1.rights4 = 0x10;   // password clear only
    // The first-generation card sits in slot 0; the second-generation test below uses slot 1.
    VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
    ASSERT_TRUE(vcard.Insert());
    TdsimProcess sim({"--pty", "--sn", "SN0100"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    const PROGRAM_RUN run = Maintenance({"clear-password", "-p", sim.Path(), "--card-wait", "10"});
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    nlohmann::json result = JsonLine(run.out);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["result"], "success");
    EXPECT_EQ(result["operation"], "clear-password");
    EXPECT_EQ(result["text"], English(S_MAINT_CLEAR_PSW_OK));
    // A first-generation clear-password run reports card kind 1 and no CUP key step.
    EXPECT_EQ(result["cardKind"], 1);
    EXPECT_EQ(result["cupKey"], "none");
    // Exactly one 0xFE frame is sent during the whole run.
    ASSERT_EQ(CountFrames(sim, "0xFE"), 1u);
    EXPECT_EQ(sim.Frames()[0]["command"], "0xF0") << "handshake first";

    // Frames seen so far; the refused run must add none.
    const size_t frames = sim.Frames().size();
    const PROGRAM_RUN refused = Maintenance({"ped-unlock", "-p", sim.Path(), "--card-wait", "10"});
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    result = JsonLine(refused.out);
    ASSERT_TRUE(result.is_object()) << refused.out;
    EXPECT_EQ(result["result"], "failure");
    EXPECT_EQ(result["reason"], English(S_NO_ACCESS_RIGHTS));
    // The failure text is the operation's failure text, one space, the reason label and the
    // reason, with no other separator.
    EXPECT_EQ(result["text"], English(S_MAINT_PED_UNLOCK_FAILED) + std::string(" ") + English(S_MAINT_REASON) +
                                  English(S_NO_ACCESS_RIGHTS));
    EXPECT_EQ(sim.Frames().size(), frames) << "the terminal is not contacted";
}

TEST_F(MaintenanceCommandTest, SecondGenerationCardWithPinFromStandardInput)
{
    // The server checks rights, grants this card the rights in RIGHTS_SET and offers a CUP key
    // download. The clear-capk run below is refused, so its right is not in that set.
    servers.Scenario(R"("check_rights":true,"down_cup":true,)"
                     R"("card":{"CARD_TYPE":"0000","RIGHTS_SET":"|0100|0104|"})");
    VirtualCard vcard(rig.SlotPort(1), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    // The simulator listens on a loopback TCP port picked at start, read back through Host() and
    // Port().
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "000006123456789"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const std::string target = sim.Host() + ":" + std::to_string(sim.Port());

    // Format, confirmed by --yes; the server asks for the CUP key after it too.
    PROGRAM_RUN run = Maintenance({"format", "--tcp", target, "--pin-stdin", "--card-wait", "10", "--yes"},
                                  "123456\n");
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    nlohmann::json result = JsonLine(run.out);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["result"], "success");
    EXPECT_EQ(result["cardKind"], 2);
    EXPECT_EQ(result["cupKey"], "downloaded");
    // The format text and the CUP key text are joined by a newline, in that order.
    EXPECT_EQ(result["text"], English(S_MAINT_FORMAT_OK) + std::string("\n") + English(S_MAINT_CUP_KEY_OK));
    EXPECT_EQ(CountFrames(sim, "0xA8"), 1u);
    EXPECT_EQ(run.err.find("123456"), std::string::npos) << "the PIN is never shown";

    // Without the right the command refuses before the terminal; a wrong PIN ends at the card.
    const size_t frames = sim.Frames().size();
    // Same PIN as the successful format, so only the missing right can stop this run.
    run = Maintenance({"clear-capk", "--tcp", target, "--pin-stdin", "--card-wait", "10"}, "123456\n");
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(JsonLine(run.out)["reason"], English(S_NO_ACCESS_RIGHTS)) << run.out;
    // A wrong PIN is rejected at the card: stderr carries the card's message and stdout still gets
    // a failure line.
    run = Maintenance({"clear-password", "--tcp", target, "--pin-stdin", "--card-wait", "10"}, "999999\n");
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(English(S_CARD_PIN_WRONG)), std::string::npos) << run.err;
    EXPECT_EQ(JsonLine(run.out)["result"], "failure") << run.out;
    EXPECT_EQ(sim.Frames().size(), frames) << "the terminal is not contacted";
}

}  // namespace
