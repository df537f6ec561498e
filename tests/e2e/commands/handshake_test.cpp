/*
 * Covers CmdHandshake through SimConversation::Handshake with answers of every length the
 * simulator can give, and CmdSetBaud on TCP and serial links. Each case checks the result together
 * with the block size, compression flag and time-zone bias that SimConversation keeps from the
 * handshake. Other cases check that a preset stop flag ends the exchange and that a silent
 * terminal times out after retries.
 */
#include "commands/commandcore.h"
#include "commands/handshake.h"
#include "simconversation.h"

#include <gtest/gtest.h>

namespace {

// A bias that still equals kPreset after the handshake shows the answer carried no zone and the
// field was left untouched.
constexpr int32_t kPreset = 12345;   // the bias the caller presets (see SimConversation)

struct HandshakeCase {
    const char* what;
    std::vector<std::string> args;
    int32_t result;
    uint32_t blockSize;
    uint8_t compression;
    int32_t bias;
};

TEST(CmdHandshake, AnswerLengthsAndFields)
{
    // The block size appears at 6 bytes, the zone at 8. At 9 bytes the zone is taken only with its
    // marker. The 10th byte carries compression, which reads as 1 when absent. An 11-byte answer
    // fills the fields yet returns CMD_BAD_ANSWER. Bias is in minutes with the opposite sign to
    // the UTC offset: UTC-5 gives 300, the default zone -480. A block size of 256 reads as 0,
    // while 65536 is taken.
    const HandshakeCase cases[] = {
        {"2 bytes: nothing but the status", {"--handshake-length", "2"}, 0, 0, 1, kPreset},
        {"6 bytes: block size only", {"--handshake-length", "6"}, 0, 8192, 1, kPreset},
        {"7 bytes: still no zone", {"--handshake-length", "7"}, 0, 8192, 1, kPreset},
        {"8 bytes: block size and zone", {"--handshake-length", "8"}, 0, 8192, 1, -480},
        {"8 bytes, zone west of UTC", {"--handshake-length", "8", "--timezone", "UTC-5"}, 0, 8192, 1, 300},
        {"9 bytes with the zone marker", {"--handshake-length", "9"}, 0, 8192, 1, -480},
        {"9 bytes without the zone marker", {"--handshake-length", "9", "--timezone", "none"}, 0, 8192, 1,
         kPreset},
        {"10 bytes, compression allowed", {"--handshake-length", "10"}, 0, 8192, 1, -480},
        {"10 bytes, compression refused", {"--handshake-length", "10", "--no-compression"}, 0, 8192, 0,
         -480},
        {"11 bytes: fields filled, answer refused",
         {"--handshake-length", "11", "--no-compression", "--block-size", "4096"}, CMD_BAD_ANSWER, 4096, 0,
         -480},
        {"block size 00 00 01 00 counts as absent", {"--block-size", "256"}, 0, 0, 1, -480},
        {"block size 00 01 00 00 is taken", {"--block-size", "65536"}, 0, 65536, 1, -480},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimConversation conversation(c.args);
        ASSERT_CONVERSATION(conversation);
        // Setting sequence to 77 and then finding 1 in the handshake frame shows the numbering is
        // reset.
        conversation.link.sequence = 77;   // the handshake starts the numbering again
        EXPECT_EQ(conversation.Handshake(), c.result);
        EXPECT_EQ(conversation.blockSize, c.blockSize);
        EXPECT_EQ(conversation.compressionAllowed, c.compression);
        EXPECT_EQ(conversation.timeZoneBias, c.bias);
        const auto frames = conversation.FramesOf("0xF0");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["sequence"], 1);
    }
}

TEST(CmdHandshake, StopFlagEndsTheExchange)
{
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    // The flag is already set, so the call returns CMD_STOPPED.
    StopFlag stop{1};
    uint32_t blockSize = 99;
    uint8_t compression = 0;
    int32_t bias = 0;
    EXPECT_EQ(CmdHandshake(&conversation.link, &blockSize, &compression, &bias, &stop), CMD_STOPPED);
}

TEST(CmdHandshake, SilentTerminalTimesOut)
{
    SimConversation conversation({"--silent"});
    ASSERT_CONVERSATION(conversation);
    EXPECT_EQ(conversation.Handshake(), CMD_TIMEOUT);
    EXPECT_EQ(conversation.FramesOf("0xF0").size(), 3u);   // 100 ms each, three attempts
}

TEST(CmdSetBaud, OnTcpReturnsMinusOneAndSendsNothing)
{
    SimConversation conversation({"--tcp", "127.0.0.1:0"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    uint32_t baud = 921600;
    // On TCP the call returns -1 and leaves the requested rate unchanged.
    EXPECT_EQ(CmdSetBaud(&conversation.link, &baud, nullptr), -1);
    EXPECT_EQ(baud, 921600u);
    // A second handshake succeeds, and exactly two frames, both 0xF0, were recorded. The baud
    // request therefore wrote nothing that could put the stream out of step.
    ASSERT_EQ(conversation.Handshake(), CMD_OK);   // a later request shows the stream in step
    const auto frames = conversation.Sim().Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames)
        EXPECT_TRUE(SimConversation::SameHex(frame["command"], "0xF0"));
}

TEST(CmdSetBaud, SerialAnnouncesTheRateAndTakesTheAnswer)
{
    // The terminal is capped at 460800. Asking 460800 gets it back, while asking 921600 gets
    // 115200, and the call writes the answered rate into baud.
    const std::pair<uint32_t, uint32_t> cases[] = {{460800, 460800}, {921600, 115200}};
    for (const auto& [asked, answered] : cases) {
        SimConversation conversation({"--max-baud", "460800"});
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        uint32_t baud = asked;
        EXPECT_EQ(CmdSetBaud(&conversation.link, &baud, nullptr), CMD_OK);
        EXPECT_EQ(baud, answered);
        const auto frames = conversation.FramesOf("0xF7");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["length"], 5);
        EXPECT_EQ(frames[0]["decoded"]["requested"], asked);
    }
}

} // namespace
