// tdtool --write-identity with a real authorisation card: the virtual card in pcscd's vpcd
// reader signs the setting block, the simulated terminal checks and applies it, and the tool's
// read-back compares what the terminal then reports.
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

// Gives the first output line that starts with '{', parsed without exceptions, so a malformed line
// becomes a discarded value and no such line becomes null. Either way is_object() is false, and
// the callers' assert then prints the whole output.
nlohmann::json JsonLine(const std::string& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{')
            return nlohmann::json::parse(line, nullptr, false);
    return nlohmann::json();
}

// Each test gets its own home, PC/SC rig and authorisation servers, which are torn down with the
// fixture, so cards and transcripts do not carry over between tests.
class IdentityCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When the PC/SC rig cannot run, the test is skipped with the rig's reason rather than
        // failed.
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        // Configure is called only after Ok has passed, so no test runs against servers that
        // failed to start.
        servers.Configure();
    }

    // Each entry of fields becomes its own "--field" pair. For example, {"serial=N7654321",
    // "custom=Bank"} adds --field serial=N7654321 --field custom=Bank after the port and card-wait
    // options.
    PROGRAM_RUN WriteIdentity(const TdsimProcess& sim, const std::vector<std::string>& fields,
                              const std::string& input = "")
    {
        std::vector<std::string> argv = {TDTOOL_PATH, "--write-identity", "-p", sim.Path(), "--card-wait", "10"};
        for (const std::string& field : fields) {
            argv.push_back("--field");
            argv.push_back(field);
        }
        // TDTOOL_HOME points the tool at this test's temporary home. The display variables are set
        // empty so the run does not pick up the caller's display settings. input is what the tool
        // reads, as the PIN run below shows.
        return RunProgram(argv, {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          input, 60000);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
};

// The 0xFC block the terminal received, decoded by the simulator.
nlohmann::json IdentityBlock(const TdsimProcess& sim)
{
    // Returns the first 0xFC frame's decoded object, or null when the terminal never received one,
    // which the caller's is_object assert reports.
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xFC")
            return frame["decoded"];
    return nlohmann::json();
}

TEST_F(IdentityCardTest, FirstGenerationCardSignsTheFieldsTheTerminalApplies)
{
    // The simulator below is started with the same CID 4660, so the terminal already belongs to
    // this card's customer.
    V1_CARD v1;
    v1.cid = 4660;
    v1.customer = "Bank One";
    v1.counted = true;
    v1.remaining = 5;
    VirtualCard vcard(rig.SlotPort(1), V1CardJson(v1));
    ASSERT_TRUE(vcard.Insert());
    TdsimProcess sim({"--pty", "--cid", "4660"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    // mac1 is given without separators and in lower case. The terminal's block shows it in the
    // upper-case colon form A1:B2:C3:D4:E5:F6.
    const PROGRAM_RUN run = WriteIdentity(sim, {"serial=N7654321", "mac1=a1b2c3d4e5f6", "custom=Bank"});
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    nlohmann::json result = JsonLine(run.out);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["result"], "success");
    // customerName and cid were never passed as fields: the result takes them from the card.
    EXPECT_EQ(result["fields"]["customerName"], "Bank One");
    EXPECT_EQ(result["fields"]["cid"], "4660");

    nlohmann::json block = IdentityBlock(sim);
    ASSERT_TRUE(block.is_object()) << "the terminal got no identity block";
    // value("applied", false) makes a missing key count as not applied instead of throwing.
    EXPECT_EQ(block.value("applied", false), true) << block.dump();
    EXPECT_EQ(block["fields"]["serial"], "N7654321");
    EXPECT_EQ(block["fields"]["mac1"], "A1:B2:C3:D4:E5:F6");
    EXPECT_EQ(block["fields"]["custom"], "Bank");

    // Asserting that SN and MAC exist keeps the loop below from passing vacuously on an empty
    // readBack.
    ASSERT_TRUE(result["readBack"].contains("SN")) << result.dump();
    ASSERT_TRUE(result["readBack"].contains("MAC")) << result.dump();
    for (const auto& [key, entry] : result["readBack"].items())
        EXPECT_EQ(entry["match"], true) << key << ": " << entry.dump();
    EXPECT_EQ(result["readBack"]["SN"]["actual"], "N7654321");
}

TEST_F(IdentityCardTest, RefusedCardEndsBeforeTheTerminal)
{
    // A second-generation card whose PIN is given on stdin as 999999. The error expected below
    // shows the card refuses that PIN.
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const PROGRAM_RUN run = RunProgram({TDTOOL_PATH, "--write-identity", "-p", sim.Path(), "--card-wait", "10",
                                        "--pin-stdin", "--field", "serial=N7654321"},
                                       {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                                       "999999\n", 60000);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // The message is looked up in English, matching a run from a fresh home.
    EXPECT_NE(run.err.find(LoadStrIn(StringId::S_CARD_PIN_WRONG, kLanguageEnglish)), std::string::npos) << run.err;
    // The PIN typed on stdin must never be echoed in the error output.
    EXPECT_EQ(run.err.find("999999"), std::string::npos);
    // The card is checked before the tool talks to the terminal, so a refused PIN leaves the
    // simulator's transcript empty.
    EXPECT_EQ(sim.Frames().size(), 0u) << "nothing is sent to the terminal";
}

} // namespace
