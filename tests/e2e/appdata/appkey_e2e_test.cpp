// The application-key job on a pty, with the test playing the terminal's application (framed
// requests on the master side) and answering the job's server requests.
#include "support/app_terminal.h"
#include "rowrecorder.h"

#include "appdata/appkeyjob.h"
#include "appdata/appkeylog.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// Expected statuses are loaded in the current language, just as the job loads them.
std::string Text(StringId id) { return LoadStr(id); }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first eight characters of the compact local time, the same date form as "20260102" below;
// this date names today's key log.
std::string Today() { return FormatCompactTime(LocalNow()).substr(0, 8); }

// The terminal's POS block; its model, serial number and APP_ID must reappear in the row's report
// and in the key log.
const std::string kPos = "<POS><TERM_TYPE>S90</TERM_TYPE><SN>SN0001</SN><TERM_ID>TID-7</TERM_ID>"
                         "<APP_ID>APP1</APP_ID></POS>";
// The default server answer; the stub returns 1 with it to mean success.
const std::string kServerOk =
    "<RESP_CODE>0000</RESP_CODE><RESP_MSG_CN>成功</RESP_MSG_CN><RESP_MSG_EN>OK</RESP_MSG_EN>"
    "<POS>signed</POS><SET><PN>PN-9</PN><KEY>0123ABCD</KEY></SET>";

class AppKeyJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLanguage();
        ASSERT_TRUE(pty_.Ok());
        // Row 1 reports to the recorder; the job opens the pty's slave side, while the test talks
        // on the master side through terminal_.
        row_.owner = &recorder_;
        row_.row = 1;
        row_.portName = pty_.SlavePath();
        row_.keyLogLock = &keyLogLock_;
        // The default stub ignores the operation and answers every request with kServerOk.
        recorder_.server = [](std::string& body, const std::string&) {
            body = kServerOk;
            return 1;
        };
    }
    void TearDown() override { StopRowJob(row_); }

    void Start(const std::string& appId = "")
    {
        // The APPID is set before the job starts, and the wait for S_READY keeps the first
        // exchange from racing the job's opening of the port.
        row_.appId = appId;
        ASSERT_TRUE(StartRowJob(row_, RowJobKind::AppKey));
        ASSERT_TRUE(recorder_.WaitForStatus(1, Text(StringId::S_READY), 3000));
    }
    // The row's status once it shows text (or after timeoutMs).
    bool WaitStatus(const std::string& text, int timeoutMs = 3000)
    {
        return recorder_.WaitForStatus(1, text, timeoutMs);
    }
    // Server requests are recorded on row 0 under the kind "server".
    std::vector<ROW_REPORT> ServerCalls() const { return recorder_.Of(0, "server"); }

    TempHome home_;
    PtyPair pty_;
    // Declared after pty_ because it is built from it; members are constructed in declaration
    // order.
    AppTerminal terminal_{pty_};
    RowRecorder recorder_;
    std::mutex keyLogLock_;
    PORT_PARAM row_;
};

TEST_F(AppKeyJobTest, HelloKeyRequestAndConfirmationEndToEnd)
{
    Start("APP1");
    // Two hellos in a row are both answered with CMD 0000 and an empty APPID element.
    for (int i = 0; i < 2; ++i) {
        const std::string hello = terminal_.Exchange("<CMD>0</CMD>");
        EXPECT_EQ(XmlGetValue(hello, "RESP_CODE"), "0000") << hello;
        EXPECT_EQ(XmlGetValue(hello, "CMD"), "0000");
        EXPECT_NE(hello.find("<APPID></APPID>"), std::string::npos);
    }
    EXPECT_TRUE(WaitStatus(Text(StringId::S_HAND_SHAKING)));

    // The key request's answer carries the server's POS and SET unchanged.
    const std::string answer = terminal_.Exchange("<CMD>1</CMD>" + kPos);
    EXPECT_EQ(XmlGetValue(answer, "CMD"), "0001");
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0000");
    EXPECT_EQ(XmlGetValue(answer, "POS"), "signed");
    EXPECT_EQ(XmlGetValue(answer, "SET"), "<PN>PN-9</PN><KEY>0123ABCD</KEY>");
    ASSERT_TRUE(WaitStatus(Text(StringId::S_DOWNLOAD_SUCCESS)));

    // The confirmation goes to the server and is not answered.
    ASSERT_TRUE(terminal_.Send("<CMD>3</CMD>" + kPos));
    // No reply within 400 ms means the job sent nothing back to the terminal.
    EXPECT_EQ(terminal_.Receive(400), "");
    ASSERT_TRUE(WaitStatus(Text(StringId::S_ONLINE_DOWNLOAD_OK_SUCCESS)));

    const auto calls = ServerCalls();
    // One call per terminal request: "0005" carries the POS block for the key, and "0007" carries
    // the confirmation.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].status, "0005");
    EXPECT_EQ(calls[0].text, kPos);
    EXPECT_EQ(calls[1].status, "0007");

    std::vector<std::string> statuses = recorder_.Statuses(1);
    const std::vector<std::string> wanted = {
        Text(StringId::S_HAND_SHAKING), Text(StringId::S_ONLINE_DOWNLOAD),
        Text(StringId::S_ONLINE_DOWNLOAD_SUCCESS), Text(StringId::S_DOWNLOAD_SUCCESS),
        Text(StringId::S_ONLINE_DOWNLOAD_OK), Text(StringId::S_ONLINE_DOWNLOAD_OK_SUCCESS)};
    // The wanted texts appear in this order (with others, such as "下载密钥到POS", between).
    size_t at = 0;
    // This is a subsequence check: at moves on only at a match, so [A, X, B] satisfies wanted [A,
    // B], and at equals wanted.size() only when every wanted text appeared in order.
    for (const std::string& status : statuses)
        if (at < wanted.size() && status == wanted[at])
            ++at;
    EXPECT_EQ(at, wanted.size()) << ::testing::PrintToString(statuses);
    // The last update carries the key data gathered from the POS block and the server.
    const ROW_REPORT last = recorder_.Of(1, "update").back();
    EXPECT_EQ(last.key.model, "S90");
    EXPECT_EQ(last.key.serialNumber, "SN0001");
    EXPECT_EQ(last.key.pn, "PN-9");   // from the server's SET
    EXPECT_EQ(last.key.appId, "APP1");

    // One header and one line for the one key delivered.
    const std::string log = ReadFile(AppKeyLogPath("APP1", Today()));
    std::istringstream lines(log);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 2u) << log;
    // The header begins with "TIME" padded to 20 characters and a comma.
    EXPECT_EQ(rows[0].substr(0, 21), "TIME                ,");
    EXPECT_NE(rows[1].find("SN0001"), std::string::npos);
    EXPECT_NE(rows[1].find("PN-9"), std::string::npos);
    const auto results = recorder_.Of(1, "result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].result.success);

    // Stopping leaves S_STOPED as the last status and exactly one "ended" report.
    StopRowJob(row_);
    EXPECT_EQ(recorder_.Of(1, "update").back().status, Text(StringId::S_STOPED));
    EXPECT_EQ(recorder_.Of(1, "ended").size(), 1u);
}

// One request the job cannot serve: the APPID selected for the row, the framed request, the status
// it must show and whether the terminal gets an answer.
struct REFUSAL_CASE {
    const char* name;
    std::string selected;   // the row's APPID
    std::string request;
    StringId status;
    bool answered;
};

TEST_F(AppKeyJobTest, RequestsThatCannotBeServedShowWhy)
{
    // Only the last case is answered, with the selected APPID; none of the cases reaches the
    // server.
    const std::vector<REFUSAL_CASE> cases = {
        {"no serial number", "", "<CMD>1</CMD><POS><TERM_TYPE>S90</TERM_TYPE><SN></SN></POS>",
         StringId::S_ERROR_NO_SN, false},
        {"another APPID", "APP2", "<CMD>1</CMD>" + kPos, StringId::S_NOT_EUQAL_APP_ID, false},
        {"no POS data", "", "<CMD>1</CMD><SN>X</SN>", StringId::S_DATA_INVALID, false},
        {"command not a number", "", "<CMD>one</CMD>", StringId::S_DATA_INVALID, false},
        {"unknown command", "", "<CMD>7</CMD>", StringId::S_UNKNOW_CMD, false},
        {"APPID asked, none selected", "", "<CMD>2</CMD>", StringId::S_SELECT_APP_ID, false},
        {"APPID asked", "APP2", "<CMD>2</CMD>", StringId::S_GET_APP_ID, true},
    };
    for (const REFUSAL_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports are cleared and the job is restarted for each case, so each case's server calls
        // and statuses are checked on their own.
        recorder_.Clear();
        recorder_.server = [](std::string&, const std::string&) { return 1; };
        Start(c.selected);
        // Unanswered requests give an empty string after 500 ms.
        const std::string answer = terminal_.Exchange(c.request, 500);
        EXPECT_TRUE(WaitStatus(Text(c.status)));
        EXPECT_EQ(!answer.empty(), c.answered) << answer;
        if (c.answered) {
            EXPECT_EQ(XmlGetValue(answer, "APPID"), c.selected);
        }
        EXPECT_TRUE(ServerCalls().empty());
        StopRowJob(row_);
    }
}

TEST_F(AppKeyJobTest, ServerRefusalIsRelayedAndNotLogged)
{
    // A refusal is a stub that returns 0 with the server's code and messages; the job answers the
    // terminal with "0002", prefixes both messages, and shows the Chinese message on the row.
    recorder_.server = [](std::string& body, const std::string&) {
        body = "<RESP_CODE>0101</RESP_CODE><RESP_MSG_CN>设备未登记</RESP_MSG_CN>"
               "<RESP_MSG_EN>not registered</RESP_MSG_EN>";
        return 0;
    };
    Start();
    const std::string answer = terminal_.Exchange("<CMD>1</CMD>" + kPos);
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0002");
    EXPECT_EQ(XmlGetValue(answer, "RESP_MSG_EN"), "ONLINE ERROR:[0101] not registered");
    EXPECT_EQ(XmlGetValue(answer, "RESP_MSG_CN"), "联机错误:[0101] 设备未登记");
    EXPECT_TRUE(WaitStatus("联机错误:[0101] 设备未登记"));
    // Something is reported on row 0 under the kind "clear".
    EXPECT_FALSE(recorder_.Of(0, "clear").empty());
    const auto results = recorder_.Of(1, "result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].result.success);
    // A failed request leaves no key log for the day.
    std::ifstream log(AppKeyLogPath("APP1", Today()));
    EXPECT_FALSE(log.good());
}

TEST_F(AppKeyJobTest, PauseClosesThePortAndReopensItAfterTheDelay)
{
    Start();
    // A pause of 800 ms is requested; the first hello answered afterwards must come at least 1000
    // ms and less than 1500 ms after the pause was answered.
    const std::string answer = terminal_.Exchange("<CMD>9999</CMD><MSECONDS>800</MSECONDS>");
    const auto answered = Clock::now();
    EXPECT_EQ(XmlGetValue(answer, "CMD"), "9999");
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "0000");
    // Hellos sent while the port is closed are purged when it reopens; the first one
    // answered shows when that was.
    std::string hello;
    // Hellos of 100 ms each are sent for up to 3 s until one is answered.
    while (hello.empty() && Clock::now() - answered < std::chrono::seconds(3))
        hello = terminal_.Exchange("<CMD>0</CMD>", 100);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered).count();
    EXPECT_EQ(XmlGetValue(hello, "RESP_CODE"), "0000");
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 1500);
}

TEST_F(AppKeyJobTest, APortThatGoesAwayIsRetriedAndTheJobStillStops)
{
    Start();
    // Closing the master makes the slave port fail: the row first shows a communication error,
    // then open failures while the job retries, and the job must still stop within 500 ms.
    pty_.CloseMaster();
    EXPECT_TRUE(WaitStatus(Text(StringId::S_COMM_ERROR)));
    EXPECT_TRUE(WaitStatus(Text(StringId::S_OPEN_PORT_FAILED)));
    const auto start = Clock::now();
    StopRowJob(row_);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(recorder_.Of(1, "ended").size(), 1u);
}

TEST(AppKeyLogTest, FileNameAndFieldsFromTheTerminalAreMadeSafe)
{
    TempHome home;
    std::mutex lock;
    // A serial number with CR LF and an APPID of "../x": the name becomes APPKEY_.._x_20260102.log
    // inside the home folder, with '/' turned into '_', and CR and LF each become a space, so the
    // log keeps exactly two lines, the header and the entry.
    ASSERT_TRUE(AppendAppKeyLog({"2026-01-02 03:04:05", "S90", "SN\r\nFORGED", "PN", "../x"},
                                "20260102", lock));
    const std::string path = AppKeyLogPath("../x", "20260102");
    EXPECT_EQ(path, home.File("APPKEY_.._x_20260102.log"));
    const std::string log = ReadFile(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    EXPECT_NE(log.find("SN  FORGED"), std::string::npos);
}

TEST(AppKeyLogTest, ResultLogHasOneHeaderAndSkipsResultsWithoutSerialNumber)
{
    TempHome home;
    // An entry without a serial number returns false and is not written; the header is written
    // once, success and failure appear as 成功 and 失败, and the last line has no newline.
    EXPECT_TRUE(AppendAppKeyResultLog("2026-01-02 03:04:05", true, "S90", "SN1", "APP1", "20260102"));
    EXPECT_FALSE(AppendAppKeyResultLog("2026-01-02 03:04:06", true, "S90", "", "APP1", "20260102"));
    EXPECT_TRUE(AppendAppKeyResultLog("2026-01-02 03:04:07", false, "S90", "SN2", "APP1", "20260102"));
    EXPECT_EQ(ReadFile(home.File("log/appkey_download_result_20260102.log")),
              "时间, 状态, 机型, 序列号, 应用标识"
              "\n2026-01-02 03:04:05, 成功, S90, SN1, APP1"
              "\n2026-01-02 03:04:07, 失败, S90, SN2, APP1");
}

} // namespace
