/*
 * Checks TakePcbaPackage, which takes one message off the front of a receive buffer and leaves the
 * rest there. A message is either a text line "key:value\r\n" or a binary frame built by
 * BuildFrame. Take runs it on a copy of the buffer and records the result, key, value and leftover
 * bytes together. The last test covers how keys are classified and how reply text is built.
 */
#include "link/framecodec.h"
#include "pcba/pcbapackage.h"
#include "pcba/pcbaprotocol.h"

#include <gtest/gtest.h>

namespace {

// Wraps BuildFrame and returns the bytes as a std::string, because the receive buffer is a string.
std::string Frame(uint16_t sequence, uint8_t type, std::vector<uint8_t> data)
{
    std::vector<uint8_t> bytes = BuildFrame(sequence, type, data.data(),
                                            static_cast<uint32_t>(data.size()));
    return std::string(bytes.begin(), bytes.end());
}

struct Taken {
    bool got;
    std::string key;
    std::string value;
    std::string rest;
};

// The buffer is taken by value; rest is whatever TakePcbaPackage left in it. When nothing is
// taken, key and value are those of a default PCBA_PACKAGE.
Taken Take(std::string buffer)
{
    PCBA_PACKAGE package;
    Taken taken;
    taken.got = TakePcbaPackage(buffer, package);
    taken.key = package.key;
    taken.value = package.value;
    taken.rest = buffer;
    return taken;
}

}  // namespace

TEST(PcbaPackage, TextLinesSplitAtFirstColonAndSkipLinesWithoutOne)
{
    struct Case {
        std::string buffer;
        Taken expected;
    };
    // The text is split at the first colon only, so the value may hold more colons. A line without
    // a colon is dropped and scanning goes on, so a buffer of such lines is used up and gives
    // false. A line with no "\r\n" yet is left whole in the buffer. An empty key is allowed.
    const Case cases[] = {
        {"req:\r\n", {true, "req", "", ""}},
        {"prod_num:A123\r\nreq:\r\n", {true, "prod_num", "A123", "req:\r\n"}},
        {"qstn:Is it 1:2?\r\n", {true, "qstn", "Is it 1:2?", ""}},
        {"no colon here\r\nprompt:hi\r\n", {true, "prompt", "hi", ""}},
        {"garbage\r\n", {false, "", "", ""}},
        {"req:partial", {false, "", "", "req:partial"}},
        {":value\r\n", {true, "", "value", ""}},
    };
    for (const Case& c : cases) {
        const Taken taken = Take(c.buffer);
        EXPECT_EQ(taken.got, c.expected.got) << c.buffer;
        EXPECT_EQ(taken.key, c.expected.key) << c.buffer;
        EXPECT_EQ(taken.value, c.expected.value) << c.buffer;
        EXPECT_EQ(taken.rest, c.expected.rest) << c.buffer;
    }
}

TEST(PcbaPackage, FramedAnswersGiveCommandKeyAndStatus)
{
    // The first data byte names the command (0xF0 gives "PCBA_F0") and the second is its status.
    // Status 0 gives an empty value; status 3 below gives the failure text with "retCode:3".
    const std::string ok = Frame(1, 0x00, {0xF0, 0x00});
    Taken taken = Take(ok + "handshake:\r\n");
    EXPECT_TRUE(taken.got);
    EXPECT_EQ(taken.key, "PCBA_F0");
    EXPECT_EQ(taken.value, "");
    EXPECT_EQ(taken.rest, "handshake:\r\n");

    taken = Take(Frame(2, 0x00, {0xC1, 0x03}));
    EXPECT_EQ(taken.key, "PCBA_C1");
    EXPECT_EQ(taken.value, "PCBA切换失败, retCode:3");

    // Header arrived, data not yet: the frame waits for the rest instead of being dropped.
    const std::string partial = ok.substr(0, ok.size() - 1);
    taken = Take(partial);
    EXPECT_FALSE(taken.got);
    EXPECT_EQ(taken.rest, partial);

    // A broken header CRC is no frame; what follows up to the line end is an unkeyed line.
    std::string broken = ok;
    // Byte 12 lies inside the CRC-checked header, so flipping it makes the frame invalid. Its
    // bytes up to "\r\n" are then read as a line with no colon and dropped, so the next message
    // taken is "req".
    broken[12] = static_cast<char>(broken[12] ^ 0xFF);
    taken = Take(broken + "\r\nreq:\r\n");
    EXPECT_EQ(taken.key, "req");
}

TEST(PcbaPackage, EmptyNegativeFrameAsksForTheLinkSequence)
{
    // A negative-type frame with no data gives the PCBA_FF failure and carries the frame's
    // sequence number 7. The whole frame is taken from the buffer.
    std::string buffer = Frame(7, kFrameTypeNegative, {});
    PCBA_PACKAGE package;
    ASSERT_TRUE(TakePcbaPackage(buffer, package));
    EXPECT_EQ(package.key, "PCBA_FF");
    EXPECT_EQ(package.value, "PCBA切换失败");
    ASSERT_TRUE(package.negativeSequence.has_value());
    EXPECT_EQ(*package.negativeSequence, 7);
    EXPECT_TRUE(buffer.empty());

    // An empty frame of type 0 also gives PCBA_FF but carries no sequence; only the negative type
    // asks for one.
    buffer = Frame(7, 0x00, {});
    ASSERT_TRUE(TakePcbaPackage(buffer, package));
    EXPECT_EQ(package.key, "PCBA_FF");
    EXPECT_FALSE(package.negativeSequence.has_value());
}

TEST(PcbaProtocol, KeysAndReplies)
{
    // Line keys must match exactly, including case: "Req" is Unknown.
    EXPECT_EQ(ClassifyPcbaKey("req"), PcbaKey::Req);
    EXPECT_EQ(ClassifyPcbaKey("qstn"), PcbaKey::Question);
    EXPECT_EQ(ClassifyPcbaKey("Req"), PcbaKey::Unknown);
    EXPECT_EQ(ClassifyPcbaKey("reboot"), PcbaKey::Unknown);
    // A frame key is recognised whatever its case, and a text shorter than the prefix is not one.
    EXPECT_TRUE(IsPcbaFrameKey("pcba_f0"));
    EXPECT_FALSE(IsPcbaFrameKey("PCB"));
    EXPECT_EQ(PcbaLine("prod_num", PcbaProdNumReply("A123")), "prod_num:A123 OK\r\n");
    EXPECT_EQ(PcbaLanguageReply(0x0409), "english");
    EXPECT_EQ(PcbaLanguageReply(0x0804), "chinese");
    // Language 0 gives the same reply as 0x0804.
    EXPECT_EQ(PcbaLanguageReply(0), "chinese");
    EXPECT_STREQ(PcbaAnswerText(PcbaAnswer::Pass), "PASS");
    EXPECT_STREQ(PcbaAnswerText(PcbaAnswer::Error), "ERROR");
    EXPECT_STREQ(PcbaAnswerText(PcbaAnswer::Retry), "RETRY");
}
