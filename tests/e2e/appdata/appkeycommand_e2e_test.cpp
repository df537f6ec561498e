// "tdtool --app-key": the application-key station without the window, with the virtual card
// in pcscd's vpcd reader, the TLS authorisation test server and the test playing the
// terminal's application on a pty.
#include "authrig.h"
#include "support/app_terminal.h"

#include "appdata/appkeylog.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

// Its APP_ID matches the tool's --appid, and its serial number must appear in the tool's JSON
// result.
const std::string kPos = "<POS><TERM_TYPE>S90</TERM_TYPE><SN>CLI-SN1</SN><TERM_ID>TID-1</TERM_ID>"
                         "<APP_ID>BANK1</APP_ID></POS>";

class AppKeyCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Headless commands speak English unless the settings choose another language.
        LoadLanguage("ENG");
        // The test is skipped when pcscd with the vpcd reader cannot be used.
        if (!rig_.Ok())
            GTEST_SKIP() << rig_.SkipReason();
        ASSERT_TRUE(servers_.Ok());
        ASSERT_TRUE(pty_.Ok());
        servers_.Configure();
    }

    // Starts the command on the pty's port with the card inserted.
    void Start(const std::string& rights)
    {
        // The server's scenario: the card's holder, its rights and the PN the server gives with
        // the key.
        servers_.Scenario(R"("card":{"NAME":"Li","RIGHTS_SET":")" + rights + R"(","CARD_TYPE":"0000"},"key_pn":"PN-C1")");
        ASSERT_TRUE(vcard_.Insert());
        // The tool runs on its own thread because RunProgram returns only when the tool ends,
        // while the test must play the terminal meanwhile; the display variables are emptied so
        // that no window can be used, and the PIN comes on stdin.
        tool_ = std::thread([this] {
            run_ = RunProgram({TDTOOL_PATH, "--app-key", "-p", pty_.SlavePath(), "--appid", "BANK1", "--pin-stdin",
                               "--card-wait", "10", "--wait", "60"},
                              {"TDTOOL_HOME=" + home_.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                              "123456\n", 90000);
        });
    }
    void Finish()
    {
        // A std::thread that is still joinable when it is destroyed ends the program, so TearDown
        // joins it too.
        if (tool_.joinable())
            tool_.join();
    }
    void TearDown() override
    {
        Finish();
        ResetLanguage();
    }

    // Parsing without exceptions: output that is not JSON gives a discarded value, so the
    // is_object check fails instead of throwing.
    nlohmann::json Result() const { return nlohmann::json::parse(run_.out, nullptr, false); }

    // Hellos until the station answers one.
    bool Greeted(int timeoutMs)
    {
        // Each hello waits 300 ms for an answer, until the deadline passes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
            if (!terminal_.Exchange("<CMD>0</CMD>", 300).empty())
                return true;
        return false;
    }

    TempHome home_;
    PcscRig rig_;
    AuthServers servers_;
    VirtualCard vcard_{rig_.SlotPort(0), V2CardJson(V2_CARD{})};
    PtyPair pty_;
    AppTerminal terminal_{pty_};
    std::thread tool_;
    PROGRAM_RUN run_;
};

TEST_F(AppKeyCommandTest, ServesOneTerminalAndReportsTheKey)
{
    Start("|0401|");
    ASSERT_TRUE(Greeted(20000));
    const std::string answer = terminal_.Exchange("<CMD>1</CMD>" + kPos, 20000);
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0000") << answer;
    // The key the server made is 32 characters long.
    EXPECT_EQ(XmlGetValue(XmlGetValue(answer, "POS"), "KEY").size(), 32u);
    ASSERT_TRUE(terminal_.Send("<CMD>3</CMD>" + kPos));
    // After the confirmation the tool ends by itself; Finish waits for that.
    Finish();
    EXPECT_EQ(run_.exitStatus, 0) << run_.err;
    const nlohmann::json result = Result();
    ASSERT_TRUE(result.is_object()) << run_.out;
    EXPECT_EQ(result["result"], "success");
    EXPECT_EQ(result["serialNumber"], "CLI-SN1");
    EXPECT_EQ(result["pn"], "PN-C1");
    EXPECT_EQ(result["appId"], "BANK1");
    EXPECT_EQ(result["keyDelivered"], true);
    EXPECT_EQ(result["confirmed"], true);
    EXPECT_EQ(result["status"], LoadStr(StringId::S_ONLINE_DOWNLOAD_OK_SUCCESS));
    EXPECT_NE(run_.err.find(LoadStr(StringId::S_DOWNLOAD_SUCCESS)), std::string::npos) << run_.err;
    // The PIN never reaches the outputs.
    EXPECT_EQ(run_.out.find("123456"), std::string::npos);
    EXPECT_EQ(run_.err.find("123456"), std::string::npos);
    int keyRequests = 0;
    // Server log lines naming this terminal: one for the key request and one for the confirmation.
    for (const std::string& line : servers_.Log())
        keyRequests += line.find("\"terminal_sn\": \"CLI-SN1\"") != std::string::npos;
    EXPECT_EQ(keyRequests, 2);
    EXPECT_TRUE(std::ifstream(AppKeyLogPath("BANK1", FormatCompactTime(LocalNow()).substr(0, 8))).good());
}

TEST_F(AppKeyCommandTest, ACardWithoutTheKeyRightServesNothing)
{
    // Rights without |0401|: the tool exits with 1 and the no-access-rights error, and never
    // answers a hello.
    Start("|0100|");
    Finish();
    EXPECT_EQ(run_.exitStatus, 1);
    const nlohmann::json result = Result();
    ASSERT_TRUE(result.is_object()) << run_.out;
    EXPECT_EQ(result["result"], "failure");
    EXPECT_EQ(result["error"], LoadStr(StringId::S_NO_ACCESS_RIGHTS));
    EXPECT_EQ(terminal_.Exchange("<CMD>0</CMD>", 300), "");
}

} // namespace
