// Handshake, machine information, configuration, bit rate, clock, end of conversation,
// injected statuses and unknown commands.
#include "simterminaltest.h"

namespace {

// Splits NUL-terminated texts; fails when the data does not end with a NUL.
std::vector<std::string> NulTexts(Bytes::const_iterator begin, Bytes::const_iterator end)
{
    std::vector<std::string> texts;
    // A range that does not end in NUL would lose its last text, so this check fails the test
    // instead of letting a short result pass.
    EXPECT_TRUE(begin == end || *(end - 1) == 0);
    std::string current;
    for (auto it = begin; it != end; ++it) {
        if (*it == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(*it));
        }
    }
    return texts;
}

TEST_F(SimTerminalTest, HandshakeAnnouncesBlockSizeTimeZoneAndCompression)
{
    // In the default answer, bytes 2 to 5 hold the block size high byte first (0x00002000 = 8192),
    // byte 7 holds the time zone (8), byte 8 is 1 when a zone is set, and the last byte is 1 with
    // compression. --block-size 65536 gives 0x00010000, -5 gives 0x85 with the sign in the top
    // bit, none clears both zone bytes, length 8 cuts the answer after the zone, and 11 pads it
    // with a 0.
    struct CASE {
        std::vector<std::pair<std::string, std::string>> options;
        Bytes answer;
    } cases[] = {
        {{}, {0xF0, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x08, 1, 1}},
        {{{"--block-size", "65536"}, {"--timezone", "-5"}, {"--no-compression", ""}},
         {0xF0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0x85, 1, 0}},
        {{{"--timezone", "none"}}, {0xF0, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x00, 0, 1}},
        {{{"--timezone", "UTC+0"}, {"--handshake-length", "8"}}, {0xF0, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x00}},
        {{{"--handshake-length", "11"}}, {0xF0, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x08, 1, 1, 0}},
    };
    for (const CASE& c : cases) {
        // A fresh terminal for each case, so options from one case do not carry over into the
        // next.
        SimTerminal t;
        for (const auto& [name, value] : c.options)
            ASSERT_TRUE(t.AcceptOption(name, value)) << name;
        const Bytes request = {0xF0};
        SIM_REPLY reply = t.Handle(request.data(), 1, true);
        ASSERT_EQ(reply.frames.size(), 1u);
        EXPECT_EQ(reply.frames[0], c.answer);
    }
}

TEST_F(SimTerminalTest, MachineInformationCarriesTheConfiguredFields)
{
    Options({{"--model", "Q7"}, {"--sn", "N123456"}, {"--mac", "AA:BB:CC:DD:EE:FF"},
             {"--cid", "0x01020304"}, {"--sboot-version", "SB 2.1"},
             {"--kernel-version", "K 5.0"}, {"--free-space", "4096"}, {"--fs-preset", "empty"}});
    const Bytes answer = Answer({0xF1});
    // The answer needs two head bytes plus at least the 4-byte CID and the 4-byte free space.
    ASSERT_GE(answer.size(), 2u + 4u + 4u);
    EXPECT_EQ(answer[0], 0xF1);
    EXPECT_EQ(answer[1], 0);
    // model, SN, MAC, then CID (4 bytes), then S-Boot and kernel, then free space (4 bytes).
    const Bytes head(answer.begin() + 2, answer.end());
    size_t pos = 0;
    std::vector<std::string> first;
    // The first three texts are split by hand because the CID bytes that follow them may contain
    // 0.
    for (int i = 0; i < 3; ++i) {
        const size_t end = std::find(head.begin() + pos, head.end(), 0) - head.begin();
        first.push_back(std::string(head.begin() + pos, head.begin() + end));
        pos = end + 1;
    }
    EXPECT_EQ(first, (std::vector<std::string>{"Q7", "N123456", "AA:BB:CC:DD:EE:FF"}));
    // The CID 0x01020304 is sent low byte first.
    EXPECT_EQ(Bytes(head.begin() + pos, head.begin() + pos + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
    pos += 4;
    // The texts between the CID and the last four bytes are the S-Boot and kernel versions.
    EXPECT_EQ(NulTexts(head.begin() + pos, head.end() - 4), (std::vector<std::string>{"SB 2.1", "K 5.0"}));
    // 4096 free, little-endian: 0x00001000 is sent as 00 10 00 00.
    EXPECT_EQ(Bytes(head.end() - 4, head.end()), (Bytes{0x00, 0x10, 0x00, 0x00}));
}

TEST_F(SimTerminalTest, ConfigurationListsIdentityThenExtraEntries)
{
    // sn=S2 matches the identity key SN regardless of case and replaces its value in place, while
    // the other keys follow in the order given and EMPTY= is kept with an empty value; the MAC and
    // CID come from the fixture's defaults.
    Options({{"--model", "P8"}, {"--sn", "S1"}, {"--config", "CUPKey=Y"}, {"--config", "sn=S2"},
             {"--config", "WMAC=11-22-33-44-55-66"}, {"--config", "EMPTY="}});
    const Bytes answer = Answer({0xFB});
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer[0], 0xFB);
    EXPECT_EQ(answer[1], 0);
    EXPECT_EQ(NulTexts(answer.begin() + 2, answer.end()),
              (std::vector<std::string>{"TYPE=P8", "SN=S2", "MAC=00:1A:2B:3C:4D:5E", "CID=0",
                                        "CUPKey=Y", "WMAC=11-22-33-44-55-66", "EMPTY="}));
}

TEST_F(SimTerminalTest, BitRateIsConfirmedAndSwitchedOnlyOnSerialLines)
{
    // The request carries the rate as four bytes, low byte first.
    const auto request = [](uint32_t baud) {
        return Bytes{0xF7, uint8_t(baud), uint8_t(baud >> 8), uint8_t(baud >> 16), uint8_t(baud >> 24)};
    };
    // The answer puts status 0 before the rate the terminal settled on.
    const auto answer = [](uint32_t baud) {
        return Bytes{0xF7, 0, uint8_t(baud), uint8_t(baud >> 8), uint8_t(baud >> 16), uint8_t(baud >> 24)};
    };
    SIM_REPLY reply = Send(request(921600), true);
    EXPECT_EQ(reply.frames, std::vector<Bytes>{answer(921600)});
    // On a serial line the reply asks the caller to switch to the confirmed rate.
    EXPECT_EQ(reply.switchBaud, 921600u);

    reply = Send(request(460800), false);
    EXPECT_EQ(reply.frames, std::vector<Bytes>{answer(460800)});
    EXPECT_EQ(reply.switchBaud, 0u) << "no line to switch on TCP";

    reply = Send(request(12345), true);
    // A rate that is not standard falls back to 115200.
    EXPECT_EQ(reply.frames, std::vector<Bytes>{answer(115200)}) << "not a standard rate";
    Options({{"--max-baud", "230400"}});
    // A rate above --max-baud also falls back to 115200 rather than to the maximum, and the switch
    // goes to that rate.
    reply = Send(request(921600), true);
    EXPECT_EQ(reply.frames, std::vector<Bytes>{answer(115200)});
    EXPECT_EQ(reply.switchBaud, 115200u);

    // Only two of the four rate bytes are sent, which gives status 2 and no switch.
    reply = Send({0xF7, 0x00, 0xC2}, true);
    EXPECT_EQ(reply.frames, (std::vector<Bytes>{{0xF7, 2}}));
    EXPECT_EQ(reply.switchBaud, 0u);
}

TEST_F(SimTerminalTest, ClockAcceptsOnlyRealDatesAndTimes)
{
    const auto clock = [](const std::string& text) {
        Bytes r = {0xF9};
        r.insert(r.end(), text.begin(), text.end());
        r.push_back(0);
        return r;
    };
    // 2024 is a leap year, so 29 February at 23:59:59 is accepted.
    SIM_REPLY reply = Send(clock("20240229235959"));
    EXPECT_EQ(reply.frames, (std::vector<Bytes>{{0xF9, 0}}));
    EXPECT_EQ(reply.decoded["time"], "20240229235959");
    // Rejected in turn: 29 February 2023, month 13, hour 24, only 13 digits, and a letter in place
    // of a digit.
    for (const char* bad : {"20230229120000", "20241301000000", "20240101240000", "2024010112000", "2024010112000x"})
        EXPECT_EQ(Answer(clock(bad)), (Bytes{0xF9, 2})) << bad;
}

TEST_F(SimTerminalTest, EndOfConversationCarriesItsActionAndDropsAPartialFile)
{
    // 0xFA alone ends the conversation without an answer and with action 0.
    SIM_REPLY reply = Send({0xFA});
    EXPECT_TRUE(reply.frames.empty());
    EXPECT_TRUE(reply.conversationEnded);
    EXPECT_EQ(reply.endAction, 0);

    const Bytes content = TextContent(10000);
    ASSERT_EQ(Answer(BeginFileRequest(5, "p.bin", 10000, Sha1(content))), (Bytes{0xF4, 0}));
    ASSERT_EQ(Answer(BlockRequest(0, Bytes(content.begin(), content.begin() + 8192), false)),
              (Bytes{0xF5, 0}));
    // Action byte 2 comes back as endAction, and the half-received p.bin is dropped.
    reply = Send({0xFA, 0x02});
    EXPECT_TRUE(reply.frames.empty());
    EXPECT_TRUE(reply.conversationEnded);
    EXPECT_EQ(reply.endAction, 2);
    EXPECT_EQ(reply.decoded["action"], 2);
    // The second block no longer has an open download and answers 3.
    EXPECT_EQ(Answer(BlockRequest(8192, Bytes(content.begin() + 8192, content.end()), false)),
              (Bytes{0xF5, 3}));
}

TEST_F(SimTerminalTest, InjectedStatusesReplaceTheAnswer)
{
    // 0xF1 always answers 9, 0xF5 answers 7 on its second use in each conversation, and 0xFA is
    // set to 5.
    Options({{"--status", "0xF1=9"}, {"--status", "F5=7@2"}, {"--status", "0xFA=5"}});
    for (int i = 0; i < 2; ++i) {
        SIM_REPLY reply = Send({0xF1});
        EXPECT_EQ(reply.frames, (std::vector<Bytes>{{0xF1, 9}}));
        EXPECT_EQ(reply.decoded["injected"], true);
    }

    // Only the second block of each conversation fails; the file is otherwise untouched.
    const Bytes content = TextContent(3 * 8192);
    const auto block = [&](int i) {
        return BlockRequest(uint32_t(i * 8192),
                            Bytes(content.begin() + i * 8192, content.begin() + (i + 1) * 8192), false);
    };
    ASSERT_EQ(Answer(BeginFileRequest(5, "i.bin", 3 * 8192, Sha1(content))), (Bytes{0xF4, 0}));
    EXPECT_EQ(Answer(block(0)), (Bytes{0xF5, 0}));
    EXPECT_EQ(Answer(block(1)), (Bytes{0xF5, 7}));
    // The block refused by injection succeeds when sent again, so the injected status neither
    // counted the block nor dropped the download.
    EXPECT_EQ(Answer(block(1)), (Bytes{0xF5, 0}));
    EXPECT_EQ(Answer(block(2)), (Bytes{0xF5, 0}));
    // The count restarts with the new conversation, so again the second block fails.
    terminal.BeginConversation();
    ASSERT_EQ(Answer(BeginFileRequest(5, "j.bin", 3 * 8192, Sha1(content))), (Bytes{0xF4, 0}));
    EXPECT_EQ(Answer(block(0)), (Bytes{0xF5, 0}));
    EXPECT_EQ(Answer(block(1)), (Bytes{0xF5, 7}));

    // A command sent without waiting for an answer gets none, injected or not.
    SIM_REPLY end = Send({0xFA, 0x01});
    EXPECT_TRUE(end.frames.empty());
    EXPECT_TRUE(end.conversationEnded);
}

TEST_F(SimTerminalTest, UnknownCommandAndBlocksAnswerAsATerminalWould)
{
    // The unknown command 0x42 answers 0xFE.
    EXPECT_EQ(Answer({0x42, 1, 2}), (Bytes{0x42, 0xFE}));
    // A 0xFC far shorter than the block layout answers 0.
    EXPECT_EQ(Answer({0xFC, 0xDE, 0xAD}), (Bytes{0xFC, 0}));
    const Bytes random = Answer({0xFD});
    // The answer is the two-byte head plus eight random bytes.
    ASSERT_EQ(random.size(), 10u);
    EXPECT_EQ(random[0], 0xFD);
    EXPECT_EQ(random[1], 0);
    EXPECT_NE(Answer({0xFD}), random) << "a new random each time";
}

}  // namespace
