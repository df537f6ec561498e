// Exchanges with a terminal on an open link (tdsim on a pty): the single-terminal application
// key and the camera licence download.
#include "appdata/appkeyforone.h"
#include "appdata/appkeylog.h"
#include "appdata/licensedownload.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Text(StringId id) { return LoadStr(id); }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command names of all frames the simulator has logged, in order.
std::vector<std::string> Commands(const TdsimProcess& sim)
{
    std::vector<std::string> commands;
    for (const auto& frame : sim.Frames())
        commands.push_back(frame["command"].get<std::string>());
    return commands;
}

// The first frame with that command, or an empty value when there is none.
nlohmann::json FrameOf(const TdsimProcess& sim, const std::string& command)
{
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            return frame;
    return {};
}

// The online server as the test plays it: what it was asked, and its answers.
class TestServer : public AppKeyForOneHost {
public:
    // Records every request. A refusal rewrites the body with code 0101 and messages in both
    // languages and returns 0. Otherwise operation 0005 gets a body with a terminal ID and a key,
    // and every other operation gets only the success code.
    int ServerRequest(std::string& body, const std::string& operation) override
    {
        requests.push_back({operation, body});
        if (refuse) {
            body = "<RESP_CODE>0101</RESP_CODE><RESP_MSG_CN>拒绝</RESP_MSG_CN><RESP_MSG_EN>refused</RESP_MSG_EN>";
            return 0;
        }
        body = operation == "0005" ? "<RESP_CODE>0000</RESP_CODE><POS>p</POS><SET><TERM_ID>TID-42</TERM_ID>"
                                     "<KEY>K1</KEY></SET>"
                                   : "<RESP_CODE>0000</RESP_CODE>";
        return 1;
    }
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }

    bool refuse = false;
    std::vector<std::pair<std::string, std::string>> requests;
    std::vector<std::string> statuses;
};

class TerminalKeysTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguage(); }

    // LinkOpen returns a negative value on failure.
    bool Open(TdsimProcess& sim)
    {
        if (!sim.Started())
            return false;
        sim.InitLink(&link_);
        return LinkOpen(&link_) >= 0;
    }
    void TearDown() override { LinkClose(&link_); }

    TempHome home_;
    COMM_LINK link_{};
    std::mutex logLock_;
};

// The terminal's 0xA9 answer: type S90, serial number SN5, terminal ID T5, and empty PN and
// APP_ID.
const char* kParams = "0xA9=<TERM_TYPE>S90</TERM_TYPE><SN>SN5</SN><PN></PN><TERM_ID>T5</TERM_ID><APP_ID></APP_ID>";

TEST_F(TerminalKeysTest, SingleTerminalKeyGoesThroughServerAndTerminal)
{
    TdsimProcess sim({"--pty", "--text-answer", kParams});
    ASSERT_TRUE(Open(sim)) << sim.Error();
    TestServer server;
    std::string result;
    // The terminal is asked with 0xA9, 0xAA and 0xAB, and the server with 0005 and 0007.
    ASSERT_TRUE(DownloadAppKeyForOne(&link_, "APP1", server, logLock_, result)) << result;
    // PN shows the TERM_ID from the server's answer (TID-42), not the terminal's own T5.
    EXPECT_EQ(result, Text(StringId::S_APPKEY_DOWNLOAD) +
                          ": TYPE: S90    SN: SN5    PN: TID-42    APPID: APP1       " +
                          Text(StringId::S_SUCCESS));
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[0].first, "0005");
    EXPECT_NE(server.requests[0].second.find("<SN>SN5</SN>"), std::string::npos);
    EXPECT_EQ(server.requests[1].first, "0007");
    // Frames are logged while the simulator runs, so the check waits for all three first.
    ASSERT_TRUE(sim.WaitForFrames(3, 2000));
    EXPECT_EQ(Commands(sim), (std::vector<std::string>{"0xA9", "0xAA", "0xAB"}));
    EXPECT_EQ(FrameOf(sim, "0xA9")["decoded"]["text"], "<SET><APP_ID>APP1</APP_ID></SET>");
    // The server's answer reaches the terminal unchanged.
    EXPECT_EQ(FrameOf(sim, "0xAA")["decoded"]["text"],
              "<RESP_CODE>0000</RESP_CODE><POS>p</POS><SET><TERM_ID>TID-42</TERM_ID><KEY>K1</KEY></SET>");
    // The log is found by APP ID and today's date, the first 8 characters of the compact time; one
    // success writes two lines.
    const std::string log = ReadFile(AppKeyLogPath("APP1", FormatCompactTime(LocalNow()).substr(0, 8)));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("TID-42"), std::string::npos);
}

TEST_F(TerminalKeysTest, SingleTerminalFailuresSayWhy)
{
    struct CASE {
        const char* name;
        std::string params;
        bool refuse;
        std::string reason;
        size_t serverCalls;
    };
    const std::vector<CASE> cases = {
        {"no serial number", "0xA9=<TERM_TYPE>S90</TERM_TYPE><SN></SN>", false,
         Text(StringId::S_ERROR_NO_SN), 0},
        {"other APPID", "0xA9=<SN>SN5</SN><APP_ID>OTHER</APP_ID>", false,
         Text(StringId::S_NOT_EUQAL_APP_ID), 0},
        {"server refuses", kParams, true, "联机错误:[0101] 拒绝", 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TdsimProcess sim({"--pty", "--text-answer", c.params});
        ASSERT_TRUE(Open(sim)) << sim.Error();
        TestServer server;
        server.refuse = c.refuse;
        std::string result;
        EXPECT_FALSE(DownloadAppKeyForOne(&link_, "APP1", server, logLock_, result));
        EXPECT_EQ(result, Text(StringId::S_APPKEY_DOWNLOAD) + ": " +
                              Text(StringId::S_DOWN_FAILED_ERR_REASON) + c.reason);
        EXPECT_EQ(server.requests.size(), c.serverCalls);
        // In every failure only the 0xA9 reading reaches the terminal.
        EXPECT_EQ(Commands(sim), (std::vector<std::string>{"0xA9"}));
        // Each case has its own simulator, so the link is closed before the next case opens it;
        // TearDown closes it again.
        LinkClose(&link_);
    }
}

TEST_F(TerminalKeysTest, CameraLicenceChosenByWifiMacIsDownloaded)
{
    const std::string store = home_.File("store");
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(home_.File("camera_licenses"));
    std::string licence;
    for (int i = 0; i < 1234; ++i)
        licence += static_cast<char>(i * 7);
    // Here the MAC in the file name is upper case and the extension lower case, the reverse of the
    // command-line test.
    std::ofstream(home_.File("camera_licenses/cam_A1B2C3D4E5F6.lic"), std::ios::binary) << licence;
    std::ofstream(home_.File("camera_licenses/cam_000000000000.lic"), std::ios::binary) << "other";

    TdsimProcess sim({"--pty", "--store", store, "--config", "WMAC=A1-B2-C3:D4-E5-F6"});
    ASSERT_TRUE(Open(sim)) << sim.Error();
    std::string error;
    // The stored name shows the spaces around the SSID trimmed.
    ASSERT_TRUE(DownloadCameraLicense(&link_, " office ", "secret", error)) << error;
    EXPECT_EQ(ReadFile(store + "/cam_A1B2C3D4E5F6.lic_office_secret"), licence);
    // The download frame is sent with kind 8.
    EXPECT_EQ(FrameOf(sim, "0xF4")["decoded"].value("kind", -1), 8);
}

TEST_F(TerminalKeysTest, CameraLicenceRefusals)
{
    TdsimProcess sim({"--pty", "--config", "WMAC=11-22-33-44-55-66"});
    ASSERT_TRUE(Open(sim)) << sim.Error();
    std::string error;
    EXPECT_FALSE(DownloadCameraLicense(&link_, "my_net", "pw", error));
    EXPECT_EQ(error, Text(StringId::S_SSID_INVALID));
    EXPECT_FALSE(DownloadCameraLicense(&link_, "net", "p_w", error));
    EXPECT_EQ(error, Text(StringId::S_PASSWORD_INVALID));
    // Both separator refusals happen before any frame is sent.
    EXPECT_TRUE(Commands(sim).empty());   // refused before the terminal was contacted
    // The names are valid, but no licence matches the terminal's MAC.
    EXPECT_FALSE(DownloadCameraLicense(&link_, "net", "pw", error));
    EXPECT_EQ(error, Text(StringId::S_NO_FOUND_LICENSE));
}

} // namespace
