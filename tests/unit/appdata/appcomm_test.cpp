// The application-data exchange over a pty: the test plays the terminal's application on the
// master side, the channel under test owns the slave as its serial port.
#include "appdata/appcomm.h"
#include "appdata/appcommframe.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Request(const std::string& inner) { return "<REQUEST>" + inner + "</REQUEST>"; }

// Flips bits of the last byte, which is the check byte. XOR with a non-zero value always changes
// it.
std::string WithWrongCheck(std::string frame)
{
    frame.back() = static_cast<char>(frame.back() ^ 0x5A);
    return frame;
}

// Members are built in declaration order, so TDTOOL_HOME already points at the temporary home when
// the pty and channel exist. TearDown closes the channel before the pty is destroyed.
class AppCommTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        channel.portName = pty.SlavePath();
        ASSERT_EQ(AppCommOpen(&channel), APPCOMM_OK);
    }
    void TearDown() override { AppCommClose(&channel); }

    TempHome home;
    PtyPair pty;
    APP_COMM channel;
};

// What the terminal's application writes: pieces with a pause before each but the first.
struct RECEIVE_CASE {
    const char* name;
    std::vector<std::string> pieces;
    int expectedCode;
    // expectedCommand and expectedBody are checked only when expectedCode is APPCOMM_OK.
    int expectedCommand;
    std::string expectedBody;
};

TEST_F(AppCommTest, RequestsAreFramedParsedAndResynchronised)
{
    const std::string hello = AppCommFrame(Request("<CMD>0</CMD>"));
    const std::string key = AppCommFrame(Request("<CMD>1</CMD><POS><SN>A1</SN></POS>"));
    const std::string full = key;
    // The cases cover framing rules. Bytes before the STX are skipped, but bytes after the check
    // byte make the frame fail. A wrong check byte drops only its own frame. An unterminated STX
    // longer than kAppCommReceiveSize is given up, so the next frame is still read. A non-numeric
    // or missing CMD is APPCOMM_BAD_COMMAND.
    const std::vector<RECEIVE_CASE> cases = {
        {"hello with an empty body", {hello}, APPCOMM_OK, 0, ""},
        {"bytes before the STX", {"\x11noise\x03\x7f" + hello}, APPCOMM_OK, 0, ""},
        {"frame split over three reads",
         {full.substr(0, 5), full.substr(5, 20), full.substr(25)}, APPCOMM_OK, 1,
         "<POS><SN>A1</SN></POS>"},
        {"split right before the check byte",
         {full.substr(0, full.size() - 1), full.substr(full.size() - 1)}, APPCOMM_OK, 1,
         "<POS><SN>A1</SN></POS>"},
        {"trailing bytes fail the check", {hello + "xy"}, APPCOMM_NOTHING, -1, ""},
        {"wrong check byte is dropped", {WithWrongCheck(hello)}, APPCOMM_NOTHING, -1, ""},
        {"a good frame after a wrong one", {WithWrongCheck(hello), key}, APPCOMM_OK, 1,
         "<POS><SN>A1</SN></POS>"},
        {"an STX without ETX filling the buffer is given up",
         {"\x02" + std::string(kAppCommReceiveSize + 100, 'z'), hello}, APPCOMM_OK, 0, ""},
        {"command number not numeric", {AppCommFrame(Request("<CMD>1a</CMD>"))},
         APPCOMM_BAD_COMMAND, -1, ""},
        {"missing command number", {AppCommFrame(Request("<POS></POS>"))}, APPCOMM_BAD_COMMAND,
         -1, ""},
        {"pause command", {AppCommFrame(Request("<CMD>9999</CMD><MSECONDS>5000</MSECONDS>"))},
         APPCOMM_OK, 9999, "<MSECONDS>5000</MSECONDS>"},
        {"nothing at all", {}, APPCOMM_NOTHING, -1, ""},
    };
    for (const RECEIVE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty receive side, so bytes left over from the previous case
        // cannot be taken as this case's frame.
        AppCommPurge(&channel);
        // The writer runs while AppCommReadRequest is already waiting, so every piece after the
        // first arrives 40 ms later, in the middle of the read.
        std::thread writer([&] {
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                pty.Write(c.pieces[i]);
            }
        });
        int command = -1;
        std::string body;
        const int code = AppCommReadRequest(&channel, command, body);
        // Joined before the checks, so the reference capture of c is still valid and all pieces
        // were written.
        writer.join();
        EXPECT_EQ(code, c.expectedCode);
        if (c.expectedCode == APPCOMM_OK) {
            EXPECT_EQ(command, c.expectedCommand);
            EXPECT_EQ(body, c.expectedBody);
        }
        // Let anything left over arrive before the next case purges it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(AppCommTest, NothingReceivedEndsSoonAfterTheTimeOut)
{
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    EXPECT_EQ(AppCommReceive(&channel, text, 200), APPCOMM_NOTHING);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    // The receive must last at least its 200 ms time-out and end within 600 ms.
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 600);
}

TEST_F(AppCommTest, ABabblingPortDoesNotHoldTheReceiverForever)
{
    std::atomic<bool> babbling{true};
    // Writes 64 bytes every 5 ms, so bytes keep arriving during the whole receive.
    std::thread writer([&] {
        while (babbling) {
            pty.Write(std::string(64, 'x'));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    const int code = AppCommReceive(&channel, text, 50);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    babbling = false;
    writer.join();
    EXPECT_EQ(code, APPCOMM_NOTHING);
    // A receive with a 50 ms time-out must still end within 2 s, so the arriving bytes do not hold
    // it open.
    EXPECT_LT(ms, 2000);
}

TEST_F(AppCommTest, APortThatGoesAwayIsAReadError)
{
    // Closing the master hangs up the slave the channel has open.
    pty.CloseMaster();
    int command = 0;
    std::string body;
    EXPECT_EQ(AppCommReadRequest(&channel, command, body), APPCOMM_IO_ERROR);
}

TEST_F(AppCommTest, SendingKeepsToTheTextLimit)
{
    const std::string longest(kAppCommMaxSendText, 'a');
    ASSERT_EQ(AppCommSend(&channel, longest), APPCOMM_OK);
    // A frame is STX, the text, ETX and the check byte, so it is longer than the text by 3.
    const std::string got = pty.Read(longest.size() + 3, 3000);
    EXPECT_EQ(got, AppCommFrame(longest));
    EXPECT_EQ(static_cast<uint8_t>(got.front()), kAppCommStx);

    EXPECT_EQ(AppCommSend(&channel, std::string(kAppCommMaxSendText + 1, 'a')), APPCOMM_TOO_LONG);
    // A text one byte over the limit is refused, and no byte reaches the port within 200 ms.
    EXPECT_EQ(pty.Read(1, 200), "");
}

TEST(AppCommFrameTest, CheckByteIsTheXorFromStxThroughEtx)
{
    const std::string frame = AppCommFrame("AB");
    ASSERT_EQ(frame.size(), 5u);
    // For "AB" the frame is 02 'A' 'B' 03 followed by the XOR of those four bytes.
    EXPECT_EQ(static_cast<uint8_t>(frame[4]), 0x02 ^ 'A' ^ 'B' ^ 0x03);
}

// Frames written byte by byte: 0x1F is the XOR of 02 '<' 'a' '>' '1' '<' '/' 'a' '>' 03.
TEST(AppCommFrameTest, ScannerTakesOnlyAFrameThatEndsWithEtxAndItsCheck)
{
    // The 11 bytes are STX, the 8 text bytes, ETX and the check byte 0x1F.
    const std::string frame("\x02<a>1</a>\x03\x1F", 11);
    const struct {
        const char* name;
        std::string bytes;
        bool taken;
        std::string text;
    } cases[] = {
        {"the frame alone", frame, true, "<a>1</a>"},
        {"followed by two equal bytes", frame + "\x41\x41", false, ""},
        {"followed by two zero bytes", frame + std::string(2, '\0'), false, ""},
        {"followed by two ETX bytes", frame + "\x03\x03", false, ""},
        {"a wrong check byte", std::string("\x02<a>1</a>\x03\x1E", 11), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scanner for each case keeps bytes from one case out of the next.
        AppCommFrameScanner scanner;
        scanner.Append(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        std::string text;
        EXPECT_EQ(scanner.TakeFrame(text), c.taken);
        EXPECT_EQ(text, c.text);
    }
}

struct RESPONSE_CASE {
    const char* name;
    int command;
    int result;
    std::string body;
    std::string appId;
    std::string expected;
};

TEST(AppCommResponseTest, LayoutFollowsTheBody)
{
    // A non-empty body takes the POS/SET layout and writes a missing element as empty. An empty
    // body takes the APPID layout. CMD and RESP_CODE are four digits padded with zeros.
    const std::vector<RESPONSE_CASE> cases = {
        {"POS with an empty SET", 1, 0, "<POS>p1</POS>", "",
         "<RESPONSE><CMD>0001</CMD><RESP_CODE>0000</RESP_CODE><RESP_MSG_CN>cn</RESP_MSG_CN>"
         "<RESP_MSG_EN>en</RESP_MSG_EN><POS>p1</POS><SET></SET></RESPONSE>"},
        {"body without POS still takes the POS/SET layout", 1, 2, "<SET>s</SET>", "X",
         "<RESPONSE><CMD>0001</CMD><RESP_CODE>0002</RESP_CODE><RESP_MSG_CN>cn</RESP_MSG_CN>"
         "<RESP_MSG_EN>en</RESP_MSG_EN><POS></POS><SET>s</SET></RESPONSE>"},
        {"empty body takes the APPID layout", 2, 0, "", "A0001",
         "<RESPONSE><CMD>0002</CMD><RESP_CODE>0000</RESP_CODE><RESP_MSG_CN>cn</RESP_MSG_CN>"
         "<RESP_MSG_EN>en</RESP_MSG_EN><APPID>A0001</APPID></RESPONSE>"},
        {"empty APPID", 9999, 0, "", "",
         "<RESPONSE><CMD>9999</CMD><RESP_CODE>0000</RESP_CODE><RESP_MSG_CN>cn</RESP_MSG_CN>"
         "<RESP_MSG_EN>en</RESP_MSG_EN><APPID></APPID></RESPONSE>"},
    };
    for (const RESPONSE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The English text is passed before the Chinese one, and each lands in its own element.
        EXPECT_EQ(AppCommResponseText(c.command, c.result, "en", "cn", c.body, c.appId), c.expected);
    }
}

TEST_F(AppCommTest, ResponseGoesOutAsOneCheckedFrame)
{
    ASSERT_EQ(AppCommRespond(&channel, 0, 0, "", "", "", ""), APPCOMM_OK);
    const std::string expected = AppCommFrame(AppCommResponseText(0, 0, "", "", "", ""));
    // The whole response must arrive as exactly one frame, with nothing before it.
    EXPECT_EQ(pty.Read(expected.size(), 2000), expected);
}

} // namespace
