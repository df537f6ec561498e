// The simulated terminal's identity commands: the card-authorised block (0xFD, 0xFC), the
// security query and the signed settings (0xA0, 0xA1), and the read-back of what was written.
#include "simterminaltest.h"

#include <cstring>
#include <map>

namespace {

// Parses NUL-terminated key=value items after the two-byte head into a map. Items without '=' are
// skipped, a later duplicate key overwrites an earlier one, and text after the last NUL is
// ignored.
std::map<std::string, std::string> ConfigOf(const Bytes& answer)
{
    std::map<std::string, std::string> values;
    size_t start = 2;
    for (size_t i = 2; i < answer.size(); ++i) {
        if (answer[i] != 0)
            continue;
        std::string item(answer.begin() + long(start), answer.begin() + long(i));
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            values[item.substr(0, eq)] = item.substr(eq + 1);
        start = i + 1;
    }
    return values;
}

// Returns the text between the first <tag> and the first </tag>, or an empty string if either is
// missing. For "<SN>x</SN>" and tag SN: a=0, the start is 0+2+2=4, b=5 and the length is
// 5-0-2-2=1, giving "x".
std::string Between(const std::string& text, const std::string& tag)
{
    size_t a = text.find("<" + tag + ">"), b = text.find("</" + tag + ">");
    return a == std::string::npos || b == std::string::npos ? "" : text.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

// The block as the card produces it: 26 issuer bytes, SHA-1, big-endian length, setting data.
Bytes CardBlockRequest(const Bytes& random, const std::vector<std::string>& fields, uint8_t setCid)
{
    // The data starts with the random taken from an 0xFD answer, followed by one-byte-length
    // fields, with the set-CID byte between bmac and custom.
    Bytes data = random;
    auto field = [&](const std::string& text) {
        data.push_back(uint8_t(text.size()));
        data.insert(data.end(), text.begin(), text.end());
    };
    field(fields[0]);   // model
    field(fields[1]);   // serial
    field(fields[2]);   // mac1
    field(fields[3]);   // bmac
    data.push_back(setCid);
    field(fields[4]);   // custom
    field(fields[5]);   // mac2
    // The request is 0xFC, then 26 filler bytes of 0x5A, the 20-byte SHA-1 of the data, the data
    // length in two bytes high byte first, and the data itself.
    Bytes request{0xFC};
    request.insert(request.end(), 26, 0x5A);
    Bytes digest = Sha1(data);
    request.insert(request.end(), digest.begin(), digest.end());
    request.push_back(uint8_t(data.size() >> 8));
    request.push_back(uint8_t(data.size()));
    request.insert(request.end(), data.begin(), data.end());
    return request;
}

Bytes TextRequest(uint8_t code, const std::string& text)
{
    Bytes request{code};
    request.insert(request.end(), text.begin(), text.end());
    return request;
}

std::string AnswerText(const Bytes& answer)
{
    std::string text(answer.begin() + 2, answer.end());
    return text.substr(0, text.find('\0'));
}

TEST_F(SimTerminalTest, CardBlockWritesTheIdentityOnlyWithTheTerminalsRandom)
{
    // Two 0xFD answers with their two-byte head removed; only the second random is current.
    Bytes earlier = Answer({0xFD});
    earlier.erase(earlier.begin(), earlier.begin() + 2);
    Bytes latest = Answer({0xFD});
    latest.erase(latest.begin(), latest.begin() + 2);
    const std::vector<std::string> fields = {"K9", "N1234567", "A1:B2:C3:D4:E5:F6", "11:22:33:44:55:66", "Bank", ""};
    EXPECT_EQ(Answer(CardBlockRequest(earlier, fields, 1)), (Bytes{0xFC, 9}))
        << "only the latest random number is accepted";
    Bytes request = CardBlockRequest(latest, fields, 1);
    Bytes corrupt = request;
    // Flipping the last data byte breaks the SHA-1 while the random stays valid, so the answer is
    // 2 rather than 9.
    corrupt.back() ^= 1;
    EXPECT_EQ(Answer(corrupt), (Bytes{0xFC, 2})) << "SHA-1 over the setting data is checked";
    SIM_REPLY reply = Send(request);
    ASSERT_EQ(reply.frames.at(0), (Bytes{0xFC, 0}));
    EXPECT_EQ(reply.decoded["fields"]["serial"], "N1234567");
    EXPECT_EQ(Answer(request), (Bytes{0xFC, 9})) << "a block is used once";

    // 0xFB reads back what the block wrote, under the keys the configuration uses.
    auto config = ConfigOf(Answer({0xFB}));
    EXPECT_EQ(config["TYPE"], "K9");
    EXPECT_EQ(config["SN"], "N1234567");
    EXPECT_EQ(config["MAC"], "A1:B2:C3:D4:E5:F6");
    EXPECT_EQ(config["BMAC"], "11:22:33:44:55:66");
    EXPECT_EQ(config["CUSTOM"], "Bank");
    EXPECT_EQ(config.count("MAC2"), 0u) << "empty fields are not written";
    const Bytes info = Answer({0xF1});
    // The serial also shows up in the 0xF1 machine information.
    EXPECT_NE(std::string(info.begin(), info.end()).find("N1234567"), std::string::npos);
}

TEST_F(SimTerminalTest, SecurityQueryThenSignedSettingsWriteTheSetElement)
{
    // The extra FID and IMEI values appear in the POS element, and --lowercase-macs changes how
    // MACs are read back.
    Options({{"--config", "FID=fid-1"}, {"--config", "IMEI=490154203237518"}, {"--lowercase-macs", ""}});
    SIM_REPLY query = Send({0xA0, 0x01, 0, 1, 1, 0});
    const std::string pos = AnswerText(query.frames.at(0));
    EXPECT_EQ(pos.rfind("<POS>", 0), 0u) << "the answer is the terminal's POS element";
    EXPECT_EQ(Between(pos, "SN"), "SIM00000001");
    EXPECT_EQ(Between(pos, "FID"), "fid-1");
    EXPECT_EQ(Between(pos, "IMEI"), "490154203237518");
    // RAND is 16 characters, and the signed text must carry the same value back.
    EXPECT_EQ(Between(pos, "RAND").size(), 16u);
    EXPECT_FALSE(Between(pos, "TRANS_KEY").empty()) << "keys were asked for";
    EXPECT_EQ(pos.find("<AUTH_PK>"), std::string::npos);

    const std::string set = "<TERM_TYPE>K9</TERM_TYPE><SN>000006123456789</SN><MAC>A1:B2:C3:D4:E5:F6</MAC>"
                            "<CID>77</CID><CUP_KEY>0011</CUP_KEY><BMAC></BMAC><PAY_URL>https://p</PAY_URL>";
    // A POS with a RAND the terminal did not issue answers 9.
    const std::string forged = "<POS><RAND>0000000000000000</RAND></POS><SET>" + set + "</SET><SIG>AB</SIG>";
    EXPECT_EQ(Answer(TextRequest(0xA1, forged)), (Bytes{0xA1, 9}));
    const std::string signedText = pos + "<SET>" + set + "</SET><SIG>AB</SIG>";
    // An empty SIG answers 2 even when the POS is the right one.
    EXPECT_EQ(Answer(TextRequest(0xA1, pos + "<SET>" + set + "</SET><SIG></SIG>")), (Bytes{0xA1, 2}));
    // The POS from the query plus a SET and the SIG AB is accepted with 0.
    EXPECT_EQ(Answer(TextRequest(0xA1, signedText)), (Bytes{0xA1, 0}));
    EXPECT_EQ(Answer(TextRequest(0xA1, signedText)), (Bytes{0xA1, 9})) << "the random number is used once";

    auto config = ConfigOf(Answer({0xFB}));
    EXPECT_EQ(config["TYPE"], "K9");
    EXPECT_EQ(config["SN"], "000006123456789");
    EXPECT_EQ(config["MAC"], "a1:b2:c3:d4:e5:f6") << "this terminal reports MACs in lower case";
    EXPECT_EQ(config["CID"], "77");
    // A CUP_KEY element with a value reads back as CUPKey=Y rather than as the value itself.
    EXPECT_EQ(config["CUPKey"], "Y");
    EXPECT_EQ(config["PAY_URL"], "https://p");
    EXPECT_EQ(config.count("BMAC"), 0u) << "an empty element changes nothing";
}

TEST_F(SimTerminalTest, TerminalWithoutTransportKeys)
{
    Options({{"--no-transport-key", ""}});
    // With --no-transport-key neither key element appears, but a RAND is still issued.
    const std::string pos = AnswerText(Answer({0xA0, 0x00, 0, 1, 1, 1}));
    EXPECT_EQ(pos.find("TRANS_KEY"), std::string::npos);
    EXPECT_EQ(pos.find("AUTH_PK"), std::string::npos);
    EXPECT_FALSE(Between(pos, "RAND").empty());
}

} // namespace
