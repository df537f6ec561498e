// The application-key job against the real second-generation exchange: the virtual card
// (through pcscd and the vpcd reader) authenticates every request and verifies every answer of
// the TLS test server, which answers "0005" and "0007"; the test plays the terminal's
// application on a pty.
#include "authrig.h"
#include "rowrecorder.h"
#include "support/app_terminal.h"

#include "appdata/appkeyjob.h"
#include "appdata/appkeylog.h"
#include "appdata/appkeyserver.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using enum StringId;

std::string Text(StringId id) { return LoadStr(id); }

// A card whose rights include |0401|; the tests expect key requests to succeed with it.
const char* kKeyCard = R"("card":{"NAME":"Zhang San","RIGHTS_SET":"|0401|","CARD_TYPE":"0000"})";

// The key card's scenario with further server settings after it.
std::string KeyCardWith(const char* more)
{
    // For example, KeyCardWith(R"(,"key_pn":"PN-77")") gives the card's settings followed by
    // ,"key_pn":"PN-77".
    std::string scenario = kKeyCard;
    scenario.append(more);
    return scenario;
}

const std::string kPos = "<POS><TERM_TYPE>S90</TERM_TYPE><SN>SN0042</SN><TERM_ID>TID-42</TERM_ID>"
                         "<APP_ID>BANK1</APP_ID></POS>";

// A file that cannot be opened gives no lines.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The server's log lines of the key commands.
std::vector<std::string> KeyRequests(const AuthServers& servers)
{
    // Only requests with command "0005" or "0007" are kept, in log order.
    std::vector<std::string> lines;
    for (const std::string& line : servers.Log())
        if (line.find("\"command\": \"0005\"") != std::string::npos ||
            line.find("\"command\": \"0007\"") != std::string::npos)
            lines.push_back(line);
    return lines;
}

class AppKeyOnlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Statuses and server messages below are expected in the default language's Chinese texts.
        ResetLanguage();
        if (!rig_.Ok())
            GTEST_SKIP() << rig_.SkipReason();
        ASSERT_TRUE(servers_.Ok());
        ASSERT_TRUE(pty_.Ok());
        servers_.Configure();
        servers_.Scenario(kKeyCard);
        owner_.pins = {std::string("123456")};
        ASSERT_TRUE(vcard_.Insert());
        // The card must be seen before the job starts, so that the first request can be
        // authenticated.
        ASSERT_TRUE(PollUntilCard(card_, owner_));
        // Each server request goes through the card, and its error text is recorded under a lock,
        // because the job calls this from its own thread; an empty text means no error.
        recorder_.server = [this](std::string& body, const std::string& operation) {
            std::string error;
            const int answer = AppKeyServerRequest(card_, owner_, body, operation, error);
            std::lock_guard<std::mutex> hold(errorsLock_);
            errors_.push_back(error);
            return answer;
        };
        row_.owner = &recorder_;
        row_.row = 1;
        row_.portName = pty_.SlavePath();
        // The same lock as AppKeyLogPath's writers, so that this job's log lines do not interleave
        // with others.
        row_.keyLogLock = &AppKeyLogLock();
        row_.appId = "BANK1";
        ASSERT_TRUE(StartRowJob(row_, RowJobKind::AppKey));
        ASSERT_TRUE(recorder_.WaitForStatus(1, Text(S_READY), 3000));
    }
    void TearDown() override { StopRowJob(row_); }

    std::string Today() const { return FormatCompactTime(LocalNow()).substr(0, 8); }

    TempHome home_;
    PcscRig rig_;
    AuthServers servers_;
    VirtualCard vcard_{rig_.SlotPort(0), V2CardJson(V2_CARD{})};
    AuthCard card_;
    ScriptedOwner owner_;
    PtyPair pty_;
    AppTerminal terminal_{pty_};
    RowRecorder recorder_;
    PORT_PARAM row_;
    std::mutex errorsLock_;
    std::vector<std::string> errors_;
};

TEST_F(AppKeyOnlineTest, KeyRequestAndConfirmationGoThroughTheServer)
{
    // Changing the scenario after SetUp affects only the requests sent after this point.
    servers_.Scenario(KeyCardWith(R"(,"key_pn":"PN-77")"));
    EXPECT_EQ(XmlGetValue(terminal_.Exchange("<CMD>0</CMD>"), "RESP_CODE"), "0000");
    ASSERT_TRUE(recorder_.WaitForStatus(1, Text(S_HAND_SHAKING), 3000));

    const std::string answer = terminal_.Exchange("<CMD>1</CMD>" + kPos, 20000);
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0000") << answer;
    // The key the server made for this terminal, and the PN it gave it.
    EXPECT_EQ(XmlGetValue(XmlGetValue(answer, "POS"), "KEY").size(), 32u) << answer;
    // Here SET carries only the PN; the key itself comes inside POS.
    EXPECT_EQ(XmlGetValue(answer, "SET"), "<PN>PN-77</PN>");
    ASSERT_TRUE(recorder_.WaitForStatus(1, Text(S_DOWNLOAD_SUCCESS), 3000));

    ASSERT_TRUE(terminal_.Send("<CMD>3</CMD>" + kPos));
    ASSERT_TRUE(recorder_.WaitForStatus(1, Text(S_ONLINE_DOWNLOAD_OK_SUCCESS), 20000));

    const std::vector<std::string> requests = KeyRequests(servers_);
    ASSERT_EQ(requests.size(), 2u);
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        // The first request must be "0005" and the second "0007"; both must be authenticated and
        // name the terminal and the card.
        EXPECT_NE(requests[i].find(i == 0 ? "\"command\": \"0005\"" : "\"command\": \"0007\""), std::string::npos);
        EXPECT_NE(requests[i].find("\"auth_ok\": true"), std::string::npos);
        EXPECT_NE(requests[i].find("\"terminal_sn\": \"SN0042\""), std::string::npos);
        EXPECT_NE(requests[i].find("\"sn\": \"V2CARD0001\""), std::string::npos);
    }

    const std::vector<std::string> wanted = {Text(S_HAND_SHAKING), Text(S_ONLINE_DOWNLOAD),
                                             Text(S_ONLINE_DOWNLOAD_SUCCESS), Text(S_DOWNLOAD_SUCCESS)};
    size_t at = 0;
    for (const std::string& status : recorder_.Statuses(1))
        if (at < wanted.size() && status == wanted[at])
            ++at;
    EXPECT_EQ(at, wanted.size()) << ::testing::PrintToString(recorder_.Statuses(1));
    EXPECT_EQ(recorder_.Of(1, "update").back().key.pn, "PN-77");

    const std::vector<std::string> log = Lines(AppKeyLogPath("BANK1", Today()));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("TIME ", 0), 0u);
    EXPECT_NE(log[1].find("SN0042"), std::string::npos);
    EXPECT_NE(log[1].find("PN-77"), std::string::npos);
    for (const std::string& error : errors_)
        EXPECT_EQ(error, "");
}

TEST_F(AppKeyOnlineTest, ServerRefusalReachesTheTerminalAndTheRow)
{
    // A refusal with code 51 reaches the terminal as "0002" with both messages prefixed, reaches
    // the row as the Chinese text and reaches errors_ in its own form; no confirmation follows and
    // no log is written.
    servers_.Scenario(
        KeyCardWith(R"(,"resp_code":"51","resp_msg_cn":"密钥已用完","resp_msg_en":"no keys left")"));
    const std::string answer = terminal_.Exchange("<CMD>1</CMD>" + kPos, 20000);
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0002") << answer;
    EXPECT_EQ(XmlGetValue(answer, "RESP_MSG_CN"), "联机错误:[51] 密钥已用完");
    EXPECT_EQ(XmlGetValue(answer, "RESP_MSG_EN"), "ONLINE ERROR:[51] no keys left");
    EXPECT_TRUE(recorder_.WaitForStatus(1, "联机错误:[51] 密钥已用完", 3000));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "联机错误[51], 错误信息: 密钥已用完");
    EXPECT_EQ(KeyRequests(servers_).size(), 1u);
    EXPECT_FALSE(std::ifstream(AppKeyLogPath("BANK1", Today())).good());
}

TEST_F(AppKeyOnlineTest, WithoutTheCardNothingIsSent)
{
    // With the card gone, the request fails with S_NO_IC_CARD before anything is sent to the
    // server, and the terminal still gets a "0002" answer.
    ASSERT_TRUE(RemoveAndSettle(vcard_, card_, owner_));
    const std::string answer = terminal_.Exchange("<CMD>1</CMD>" + kPos, 5000);
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0002") << answer;
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], Text(S_NO_IC_CARD));
    EXPECT_TRUE(KeyRequests(servers_).empty());
}

} // namespace
