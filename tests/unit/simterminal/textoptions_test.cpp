// Text commands with configured answers, the Base64 document exchange of 0xB1/0xB4, and the
// option parsing and help that operators see.
#include "simterminaltest.h"

#include <openssl/evp.h>

namespace {

Bytes TextRequest(uint8_t code, const std::string& text)
{
    // The two extra bytes hold the code and a closing zero, so this text goes NUL-ended.
    Bytes request(text.size() + 2, 0);
    request[0] = code;
    std::copy(text.begin(), text.end(), request.begin() + 1);
    return request;
}

std::string AnswerText(const Bytes& answer)
{
    // Keeps everything after the code and status, with no cut at a NUL.
    return answer.size() < 2 ? std::string() : std::string(answer.begin() + 2, answer.end());
}

std::string Base64(const std::string& bytes)
{
    // Four characters for every three bytes rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes. Resizing to its return value drops that NUL: 5 bytes reserve 9 characters and keep
    // 8.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())));
    return out;
}

std::string Between(const std::string& text, const std::string& tag)
{
    const size_t a = text.find("<" + tag + ">");
    const size_t b = text.find("</" + tag + ">");
    if (a == std::string::npos || b == std::string::npos)
        return {};
    // The value starts after "<tag>", which is tag.size()+2 long. For "<a>xy</a>", a = 0 and b =
    // 5, so this is substr(3, 2) = "xy". Only the first open and close tags are used.
    return text.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

TEST_F(SimTerminalTest, TextCommandsAreRecordedAndAnsweredWithTheConfiguredText)
{
    // The code is accepted both with and without the 0x prefix.
    Options({{"--text-answer", "0xA6=<ver>1.2</ver>"}, {"--text-answer", "A0=<POS>p</POS>"}});
    SIM_REPLY reply = Send(TextRequest(0xA6, "<query>ver</query>"));
    // The answer is the code, status 0, then the configured text with no NUL after it.
    EXPECT_EQ(reply.frames, (std::vector<Bytes>{ToBytes(std::string("\xA6\x00", 2) + "<ver>1.2</ver>")}));
    EXPECT_EQ(reply.decoded["text"], "<query>ver</query>");

    reply = Send({0xA0, 0x02, 1, 0, 1, 0});
    EXPECT_EQ(AnswerText(reply.frames.at(0)), "<POS>p</POS>");
    EXPECT_EQ(reply.decoded["options"], nlohmann::json({false, true, true, false, true, false}));

    EXPECT_EQ(Answer(TextRequest(0xC0, "<battery_id>B1</battery_id>")), (Bytes{0xC0, 0}));
    // Send is used because 0xA7 gets no frame at all, while Answer expects exactly one.
    EXPECT_TRUE(Send({0xA7}).frames.empty()) << "end-of-operation notice is not answered";
}

TEST_F(SimTerminalTest, KeyParametersReportTheTerminalUnlessConfigured)
{
    Options({{"--model", "S90"}, {"--sn", "K-1"}, {"--app-id", "APP7"}});
    // Without a configured answer, 0xA9 is answered from the model, sn and app-id options. PN and
    // TERM_ID stay empty because they were not set.
    EXPECT_EQ(AnswerText(Answer(TextRequest(0xA9, "<SET><APP_ID>APP7</APP_ID></SET>"))),
              std::string("<TERM_TYPE>S90</TERM_TYPE><SN>K-1</SN><PN></PN><TERM_ID></TERM_ID>"
                          "<APP_ID>APP7</APP_ID>"));
    // A configured text answer replaces the built reply entirely.
    Options({{"--text-answer", "0xA9=<SN>X</SN>"}});
    EXPECT_EQ(AnswerText(Answer(TextRequest(0xA9, "<SET/>"))), "<SN>X</SN>");
}

TEST_F(SimTerminalTest, UploadedDocumentIsReassembledFromItsPacks)
{
    const std::string document(5000, 'x');
    // The second pack carries 2000 x's plus "END", so the document is 5003 bytes long.
    const std::string first = document.substr(0, 3000), second = document.substr(3000) + "END";
    SIM_REPLY reply = Send(TextRequest(0xB1, "<pack_mark>0</pack_mark><offset>0</offset><data>" +
                                                 Base64(first) + "</data>"));
    // pack_mark 0 is only acknowledged. The joined text appears in the decoded record once a pack
    // with pack_mark 1 arrives.
    EXPECT_EQ(reply.frames, (std::vector<Bytes>{{0xB1, 0}}));
    EXPECT_FALSE(reply.decoded.contains("uploadedText"));
    reply = Send(TextRequest(0xB1, "<pack_mark>1</pack_mark><offset>3000</offset><data>" +
                                       Base64(second) + "</data>"));
    EXPECT_EQ(reply.decoded["uploadedText"], first + second);

    // The offset is the largest 32-bit value; the pack is refused with status 2.
    EXPECT_EQ(Answer(TextRequest(0xB1, "<pack_mark>1</pack_mark><offset>4294967295</offset><data>" +
                                           Base64("ab") + "</data>")),
              (Bytes{0xB1, 2}))
        << "a pack placed far beyond any document is refused, not allocated";
}

TEST_F(SimTerminalTest, DownloadedDocumentIsServedInPacksThatFitTheToolsBuffer)
{
    std::string document;
    for (int i = 0; i < 700; ++i)
        document += "<line>" + std::to_string(i) + "</line>";
    Options({{"--text-answer", "0xB4=" + document}});
    std::string received;
    // Caps the exchange at 100 requests, so an answer that never carries pack_mark 1 ends the test
    // instead of looping.
    for (int guard = 0; guard < 100; ++guard) {
        const Bytes answer = Answer(TextRequest(
            0xB4, "<offset>" + std::to_string(received.size()) + "</offset><pack_size>8000</pack_size>"));
        ASSERT_EQ(answer.at(1), 0);
        EXPECT_LE(answer.size(), 4096u);
        const std::string text = AnswerText(answer);
        EXPECT_EQ(Between(text, "offset"), std::to_string(received.size()));
        const std::string data = Between(text, "data");
        // EVP_DecodeBlock counts '=' padding as zero bytes. The trailing '=' signs are counted and
        // cut off: "YWI=" decodes to 3 bytes, of which 2 ("ab") are kept.
        std::string bytes(data.size() / 4 * 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        ASSERT_GE(n, 0);
        size_t padding = 0;
        for (size_t i = data.size(); i > 0 && data[i - 1] == '=' && padding < 2; --i)
            ++padding;
        received += bytes.substr(0, n - padding);
        if (Between(text, "pack_mark") == "1")
            break;
    }
    EXPECT_EQ(received, document);
}

TEST(SimTerminalOptions, InvalidValuesAndForeignOptionsAreRefused)
{
    SimTerminal terminal;
    // Examples: cid must fit 32 bits and not be negative, a status needs "code=value" with a value
    // up to 255, and a config entry needs a name and an '='.
    const std::pair<const char*, const char*> refused[] = {
        {"--cid", "abc"},          {"--cid", "-1"},           {"--cid", "4294967296"},
        {"--free-space", ""},      {"--status", "0xF4"},      {"--status", "0xF4=256"},
        {"--status", "0xF4=7@0"},  {"--status", "G4=1"},      {"--config", "=x"},
        {"--config", "novalue"},   {"--timezone", "+200"},    {"--fs-preset", "huge"},
        {"--handshake-length", "12"}, {"--delete-progress", "sometimes"},
        {"--delete-steps", "0"},   {"--list-frame-size", "1"}, {"--text-answer", "A6"},
        {"--fs-file", "a=big"},    {"--store", ""},           {"--pty", ""},
    };
    for (const auto& [name, value] : refused)
        EXPECT_FALSE(terminal.AcceptOption(name, value)) << name << " " << value;
    EXPECT_TRUE(terminal.AcceptOption("--status", "0xF4=1"));
    // Also accepted: a name without dashes, a code without 0x, a 0x-prefixed value and an @3
    // suffix.
    EXPECT_TRUE(terminal.AcceptOption("status", "f5=0x07@3")) << "name without dashes";
}

TEST(SimTerminalOptions, HelpDocumentsEveryOptionAndValuesAreKnown)
{
    const std::string help = SimTerminal::OptionsHelp();
    for (const char* name :
         {"model", "sn", "mac", "cid", "sboot-version", "kernel-version", "free-space", "config",
          "status", "text-answer", "store", "block-size", "timezone", "no-compression",
          "handshake-length", "max-baud", "fs-preset", "fs-file", "list-frame-size",
          "delete-progress", "delete-steps", "delete-step-ms"}) {
        const std::string option = std::string("--") + name;
        EXPECT_NE(help.find(option + " "), std::string::npos) << option;
        // Every listed option takes a value except --no-compression.
        EXPECT_EQ(SimTerminal::OptionTakesValue(option), option != "--no-compression") << option;
    }
    EXPECT_FALSE(SimTerminal::OptionTakesValue("--pty"));
    // The help must end with a newline. On a last line without one, find returns npos, end - start
    // becomes huge and the check fails.
    for (size_t start = 0, end; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
    }
}

}  // namespace
