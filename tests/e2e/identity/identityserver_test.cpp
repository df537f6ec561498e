// tdtool --write-identity with a second-generation authorisation card: the virtual card in
// pcscd's vpcd reader authenticates the identity request ("0000"), the TLS authorisation test
// server fills the empty SET elements and signs, the simulated terminal takes POS, SET and SIG
// (0xA1) only with its own random number, and the read-back matches. With the database box the
// MES test server is asked first (checkData) and told afterwards (posData "snDown").
#include "authrig.h"
#include "mes_fixture.h"

#include "common/settings.h"
#include "commands/xmltext.h"
#include "support/pcsc_rig.h"
#include "support/tdsim_process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

constexpr const char* kCardInformation =
    R"("card":{"CID":"4660","NAME":"Zhang San","CUSTOM_NAME":"Bank Two","CARD_TYPE":"0000",)"
    R"("RIGHTS_SET":"|0005|0011|0007|","FACTORY_NAME":"Plant 7"})";

nlohmann::json JsonLine(const std::string& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{')
            return nlohmann::json::parse(line, nullptr, false);
    return nlohmann::json();
}

std::string SignedSettings(const TdsimProcess& sim)
{
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xA1")
            return frame["decoded"].value("text", "");
    return "";
}

// The "0000" request the server received: a field of its log entry ("set": its SET element,
// "terminal_text": what it carried besides COMMAND, TIME_BIAS, CARD and SET).
std::string IdentityRequestField(const AuthServers& servers, const char* field)
{
    for (const std::string& line : servers.Log()) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("command", "") == "0000" && entry.value("auth_ok", false))
            return entry.value(field, "");
    }
    return "<no authenticated 0000 request>";
}

std::string IdentityRequestSet(const AuthServers& servers)
{
    return IdentityRequestField(servers, "set");
}

// The terminal's answer to the security query (0xA0).
std::string SecurityText(const TdsimProcess& sim)
{
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xA0")
            return frame["decoded"].value("text", "");
    return "<no security query>";
}

// The MES server runs per test (MesTest makes the tool home); the card, its reader and the
// authorisation servers are added to that home.
class SecondGenerationWrite : public MesTest {
protected:
    void SetUp() override
    {
        MesTest::SetUp();
        if (!rig_.Ok())
            GTEST_SKIP() << rig_.SkipReason();
        ASSERT_TRUE(servers_.Ok());
    }

    // Starts the servers (MES settings first: they replace the settings file).
    void Configure(bool withMes)
    {
        if (withMes)
            StartServer();
        servers_.Configure();
        servers_.Scenario(kCardInformation);
        // Automatic MAC with the Bluetooth MAC box: the server allocates the address.
        WriteSettingBool("SetSN", "AutoMAC", true);
        WriteSettingBool("SetSN", "Set Bluetooth MAC", true);
    }

    PROGRAM_RUN WriteIdentity(const TdsimProcess& sim, const std::vector<std::string>& fields)
    {
        std::vector<std::string> argv = {TDTOOL_PATH, "--write-identity", "-p", sim.Path(), "--card-wait", "10",
                                         "--pin-stdin"};
        for (const std::string& field : fields) {
            argv.push_back("--field");
            argv.push_back(field);
        }
        return RunProgram(argv, {"TDTOOL_HOME=" + home_, "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          "123456\n", 60000);
    }

    PcscRig rig_;
    AuthServers servers_;
};

TEST_F(SecondGenerationWrite, ServerFillsTheSetAndTheTerminalAppliesIt)
{
    Configure(false);
    VirtualCard vcard(rig_.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    const PROGRAM_RUN run = WriteIdentity(sim, {"serial=N76543210", "setCid=1"});
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    EXPECT_EQ(run.err.find("123456"), std::string::npos) << "the PIN appears in no output";
    const nlohmann::json result = JsonLine(run.out);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["result"], "success");
    // Copied back from the answer: CID from SET, customer from CARD, the allocated address.
    EXPECT_EQ(result["fields"]["cid"], "4660");
    EXPECT_EQ(result["fields"]["customerName"], "Bank Two");
    EXPECT_EQ(result["allocated"]["bmac"], "02:00:00:00:00:03");

    // The request asked for what the server supplies with empty elements (a serial of nine
    // characters not starting with 000006 asks for no CUP key).
    EXPECT_EQ(IdentityRequestSet(servers_), "<SN>N76543210</SN><CID></CID><BMAC></BMAC>");
    EXPECT_EQ(IdentityRequestField(servers_, "terminal_text"), SecurityText(sim))
        << "the terminal's security text goes to the server as the terminal sent it";
    const std::string sent = SignedSettings(sim);
    EXPECT_EQ(XmlGetValue(sent, "SET"), "<SN>N76543210</SN><CID>4660</CID><BMAC>02:00:00:00:00:03</BMAC>") << sent;
    EXPECT_FALSE(XmlGetValue(XmlGetValue(sent, "POS"), "RAND").empty()) << sent;
    EXPECT_EQ(XmlGetValue(sent, "SIG").size(), 64u) << sent;
    for (const auto& [key, entry] : result["readBack"].items())
        EXPECT_EQ(entry["match"], true) << key << ": " << entry.dump();
    EXPECT_EQ(result["readBack"]["BMAC"]["actual"], "02:00:00:00:00:03");
}

// A terminal whose security text has no enclosing POS element: the server gets the text as it
// came, not wrapped by the tool (this test server then has no POS to sign, so the write fails).
TEST_F(SecondGenerationWrite, SecurityTextWithoutPosElementReachesTheServerUnchanged)
{
    Configure(false);
    VirtualCard vcard(rig_.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    TdsimProcess sim({"--pty", "--bare-security-text"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    WriteIdentity(sim, {"serial=N76543210"});
    const std::string sent = SecurityText(sim);
    EXPECT_EQ(sent.rfind("<SN>", 0), 0u) << sent;
    EXPECT_EQ(IdentityRequestField(servers_, "terminal_text"), sent);
}

TEST_F(SecondGenerationWrite, DatabaseIsCheckedBeforeAndToldAfter)
{
    Configure(true);
    VirtualCard vcard(rig_.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    TdsimProcess sim({"--pty", "--sn", "P0001"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    const PROGRAM_RUN run = WriteIdentity(sim, {"serial=N76543210", "writeDb=1"});
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    std::vector<std::string> paths;
    std::string checkBody, posBody;
    for (const auto& request : server_->Requests()) {
        if (request["path"] != "/platform/mes/getToken")   // the client's own business
            paths.push_back(request["path"]);
        EXPECT_TRUE(request.value("verified", false)) << request.dump();
        if (request["path"] == "/platform/mes/checkData")
            checkBody = request["body"];
        if (request["path"] == "/platform/mes/posData")
            posBody = request["body"];
    }
    ASSERT_EQ(paths, (std::vector<std::string>{"/platform/mes/checkData", "/platform/mes/posData"}));
    // Checked with the serial being written and the terminal's own SN, before the server was asked.
    EXPECT_NE(checkBody.find(R"("posSn":"P0001","sn":"N76543210")"), std::string::npos) << checkBody;
    // The read-back block goes to the MES as "snDown", with the card's customer appended.
    EXPECT_NE(posBody.find(R"("dataType":"snDown")"), std::string::npos) << posBody;
    EXPECT_NE(posBody.find("N76543210"), std::string::npos) << posBody;
    EXPECT_NE(posBody.find("Bank Two"), std::string::npos) << posBody;

    // A refusal of the MES check stops the write before the server is asked.
    const size_t identityRequests = servers_.Log().size();
    ASSERT_TRUE(server_->Configure({{"checkData", "error"}}));
    const PROGRAM_RUN refused = WriteIdentity(sim, {"serial=N76543211", "writeDb=1"});
    EXPECT_EQ(refused.exitStatus, 1) << refused.out;
    size_t identityAfter = 0;
    for (const std::string& line : servers_.Log())
        identityAfter += nlohmann::json::parse(line, nullptr, false).value("command", "") == "0000";
    EXPECT_EQ(identityAfter, 1u) << "no identity request after the refusal (" << identityRequests << " before)";
}

} // namespace
