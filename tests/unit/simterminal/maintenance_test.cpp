// The simulated terminal's maintenance commands: the card-produced block (0xFE) and the signed
// texts (0xA2..0xA4, 0xA8) are carried out only with the random number the terminal handed out.
#include "simterminaltest.h"

namespace {

// Drops the command code and status byte at the front and stops at the first NUL, so padding after
// the text is left out; with no NUL, find gives npos and substr keeps the whole rest.
std::string AnswerText(const Bytes& answer)
{
    std::string text(answer.begin() + 2, answer.end());
    return text.substr(0, text.find('\0'));
}

// The text follows the code directly, with no closing NUL.
Bytes TextRequest(uint8_t code, const std::string& text)
{
    Bytes request = ToBytes(text);
    request.insert(request.begin(), code);
    return request;
}

// What the card's maintenance answer looks like: issuer bytes, the index, then 08 + random +
// identification text.
Bytes CardMaintenanceBlock(uint8_t index, const Bytes& random)
{
    // Byte layout: FE, sixteen 0xC3 bytes, the index, 08, the random bytes, then the length 3 and
    // "SN1".
    Bytes request{0xFE};
    request.insert(request.end(), 16, 0xC3);
    request.push_back(index);
    request.push_back(0x08);
    request.insert(request.end(), random.begin(), random.end());
    request.push_back(3);
    request.insert(request.end(), {'S', 'N', '1'});
    return request;
}

TEST_F(SimTerminalTest, CardMaintenanceBlockNeedsTheLatestRandom)
{
    // 0xFD hands out a random number; erasing the code and status bytes leaves only the random for
    // the block.
    Bytes earlier = Answer({0xFD});
    earlier.erase(earlier.begin(), earlier.begin() + 2);
    EXPECT_EQ(Answer(CardMaintenanceBlock(1, earlier)), (Bytes{0xFE, 0}));
    // Sending the same block again is refused with status 9 even though its random was the latest
    // one handed out.
    EXPECT_EQ(Answer(CardMaintenanceBlock(1, earlier)), (Bytes{0xFE, 9})) << "a random authorises one block";

    const struct {
        uint8_t index;
        const char* operation;
    } cases[] = {{1, "ped-unlock"}, {2, "clear-password"}, {3, "clear-capk"}, {4, "format"}, {7, "unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Bytes random = Answer({0xFD});
        random.erase(random.begin(), random.begin() + 2);
        Bytes other = random;
        // Flipping every bit of the first byte makes a random the terminal never gave. Its refusal
        // must not use up the real one, because the next send with the real random succeeds.
        other[0] ^= 0xFF;
        EXPECT_EQ(Answer(CardMaintenanceBlock(c.index, other)), (Bytes{0xFE, 9}));
        SIM_REPLY reply = Send(CardMaintenanceBlock(c.index, random));
        ASSERT_EQ(reply.frames.at(0), (Bytes{0xFE, 0}));
        EXPECT_EQ(reply.decoded["operation"], c.operation);
    }
    // A bare FE with no block gets status 2, which is kept apart from the status 9 of a wrong or
    // used random.
    EXPECT_EQ(Answer({0xFE}), (Bytes{0xFE, 2}));
}

TEST_F(SimTerminalTest, SignedMaintenanceNeedsTheSecurityQueryRandom)
{
    const struct {
        uint8_t code;
        const char* operation;
    } cases[] = {{0xA2, "ped-unlock"}, {0xA3, "clear-password"}, {0xA4, "clear-capk"}, {0xA8, "format"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string pos = AnswerText(Answer({0xA0, 0, 0, 1, 0, 0}));
        // A well-formed text whose random was not handed out is refused with 9.
        EXPECT_EQ(Answer(TextRequest(c.code, "<POS><RAND>0000000000000000</RAND></POS><SIG>AB</SIG>")),
                  (Bytes{c.code, 9}));
        // The real random with an empty signature is a malformed request (2), not a wrong random
        // (9).
        EXPECT_EQ(Answer(TextRequest(c.code, pos + "<SIG></SIG>")), (Bytes{c.code, 2}));
        const Bytes signedText = TextRequest(c.code, pos + "<SIG>AB</SIG>");
        SIM_REPLY reply = Send(signedText);
        ASSERT_EQ(reply.frames.at(0), (Bytes{c.code, 0}));
        EXPECT_EQ(reply.decoded["operation"], c.operation);
        EXPECT_EQ(Answer(signedText), (Bytes{c.code, 9})) << "the random number is used once";
    }
}

TEST_F(SimTerminalTest, ConfiguredTextAnswerMakesMaintenancePlainText)
{
    // With a configured answer for 0xA3 (here an empty text), that code accepts any POS and SIG.
    // Codes without such an answer, like 0xA4, still need the random.
    Options({{"--text-answer", "0xA3="}});
    EXPECT_EQ(Answer(TextRequest(0xA3, "<POS>p</POS><SIG>s</SIG>")), (Bytes{0xA3, 0}));
    EXPECT_EQ(Answer(TextRequest(0xA4, "<POS>p</POS><SIG>s</SIG>")), (Bytes{0xA4, 9}));
}

}  // namespace
