// Answers a terminal should never give: wrong code bytes, wrong lengths, progress values out of
// range, malformed text packs. Played by a scripted terminal on a real pty.
#include "commands/base64.h"
#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/directory.h"
#include "commands/filecommands.h"
#include "commands/handshake.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "commands/textcommands.h"
#include "commands/texttransfer.h"
#include "scriptedterminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Command = std::function<int32_t(COMM_LINK*)>;

// The block is the code byte, the status byte, then the text with no trailing NUL. For example,
// Text(0xB4, 0, "ab") gives {0xB4, 0, 'a', 'b'}.
DataBlock Text(uint8_t code, uint8_t status, const std::string& text)
{
    DataBlock block(2 + text.size());
    block[0] = code;
    block[1] = status;
    std::copy(text.begin(), text.end(), block.begin() + 2);
    return block;
}

// Only the data is Base64-encoded. The mark and the offset go in as given, so cases can make them
// malformed or leave them empty.
std::string Pack(const char* mark, const char* offset, const std::string& data)
{
    return std::string("<pack_mark>") + mark + "</pack_mark><offset>" + offset + "</offset><data>" +
           Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size()) + "</data>";
}

// Each inner vector of script holds the frames that answer one request, in order. run issues the
// command, and expected is the code it must return.
struct BadCase {
    const char* what;
    std::vector<std::vector<DataBlock>> script;
    Command run;
    int32_t expected;
};

// These helpers wrap one command each and throw away its outputs, so that every one fits the
// Command signature.
int32_t Handshake(COMM_LINK* link)
{
    uint32_t block = 0;
    uint8_t compression = 0;
    int32_t bias = 0;
    return CmdHandshake(link, &block, &compression, &bias, nullptr);
}

int32_t Info(COMM_LINK* link)
{
    MACHINE_INFO info;
    return CmdReadMachineInfo(link, info);
}

int32_t Begin(COMM_LINK* link)
{
    // The values sent are never checked here. Only the way the answer is judged matters.
    const uint8_t sha1[kSha1Size] = {};
    return CmdBeginFile(link, 4, "user0/a", 10, sha1, nullptr);
}

int32_t Block(COMM_LINK* link)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    return CmdFileBlock(link, true, 0, data, 4, nullptr);
}

int32_t Delete(COMM_LINK* link)
{
    return CmdDelete(link, "", nullptr, "", nullptr);
}

int32_t List(COMM_LINK* link)
{
    std::vector<FILE_ITEM> entries;
    return CmdListDirectory(link, "", entries);
}

int32_t DownloadText(COMM_LINK* link)
{
    std::string text;
    return CmdDownloadText(link, 10, text, 0);
}

TEST(BadAnswers, EachGivesItsCode)
{
    const uint8_t block[2] = {1, 2};
    // A wrong code byte gives CMD_BAD_ANSWER for every command. A wrong length gives
    // CMD_BAD_ANSWER or CMD_FAILED, depending on the command. The oversized set-baud answer is
    // scripted for three requests, one per attempt, and only then ends in CMD_ANSWER_TOO_LARGE. In
    // the delete progress cases, 0x80 is accepted while 0x7F and 0xE5 fail. In the download cases,
    // a pack must have a one-character mark and an offset, must stay within the 10-byte size, and
    // must move forward.
    const BadCase cases[] = {
        {"handshake with another code", {{{0xF1, 0x00}}}, Handshake, CMD_BAD_ANSWER},
        {"handshake of one byte", {{{0xF0}}}, Handshake, CMD_BAD_ANSWER},
        {"set baud with another code", {{{0xF0, 0, 0, 0x10, 0, 0}}},
         [](COMM_LINK* l) { uint32_t b = 460800; return CmdSetBaud(l, &b, nullptr); }, CMD_BAD_ANSWER},
        {"set baud of 5 bytes", {{{0xF7, 0, 0, 0x10, 0}}},
         [](COMM_LINK* l) { uint32_t b = 460800; return CmdSetBaud(l, &b, nullptr); }, CMD_BAD_ANSWER},
        {"set baud of 7 bytes, on every attempt",
         {{{0xF7, 0, 0, 0x10, 0, 0, 0}}, {{0xF7, 0, 0, 0x10, 0, 0, 0}}, {{0xF7, 0, 0, 0x10, 0, 0, 0}}},
         [](COMM_LINK* l) { uint32_t b = 460800; return CmdSetBaud(l, &b, nullptr); }, CMD_ANSWER_TOO_LARGE},
        {"machine info with another code", {{{0xF2, 0, 'Q', 0, 'S', 0, 'M', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
         Info, CMD_BAD_ANSWER},
        {"machine info of 9 bytes", {{{0xF1, 0, 'Q', 0, 'S', 0, 'M', 0, 1}}}, Info, CMD_FAILED},
        {"begin with another code", {{{0xF5, 0}}}, Begin, CMD_BAD_ANSWER},
        {"begin of 3 bytes", {{{0xF4, 0, 0}}}, Begin, CMD_FAILED},
        {"begin of 1 byte", {{{0xF4}}}, Begin, CMD_FAILED},
        {"block with another code", {{{0xF4, 0}}}, Block, CMD_BAD_ANSWER},
        {"block of 3 bytes", {{{0xF5, 0, 0}}}, Block, CMD_FAILED},
        {"delete with another code", {{{0xF2, 0}}}, Delete, CMD_BAD_ANSWER},
        {"delete progress with another code", {{{0xF3, 0xFF}, {0xF7, 0x80}}}, Delete, CMD_BAD_ANSWER},
        {"delete progress 0x7F", {{{0xF3, 0xFF}, {0xF6, 0x80}, {0xF6, 0x7F}}}, Delete, CMD_FAILED},
        {"delete progress 0xE5", {{{0xF3, 0xFF}, {0xF6, 0xE5}}}, Delete, CMD_FAILED},
        {"delete progress of 3 bytes", {{{0xF3, 0xFF}, {0xF6, 0x80, 0}}}, Delete, CMD_BAD_ANSWER},
        {"listing with another code", {{{0xF3, 0, 1, 'a', 0}}}, List, CMD_BAD_ANSWER},
        {"listing with status 2", {{{0xF2, 2, 1, 'a', 0}}}, List, CMD_FAILED},
        {"listing name without NUL", {{{0xF2, 0, 1, 'a', 'b'}}}, List, CMD_BAD_ANSWER},
        {"random of 9 bytes", {{{0xFD, 0, 1, 2, 3, 4, 5, 6, 7}}},
         [](COMM_LINK* l) { uint8_t r[8]; return CmdGetRandom(l, r); }, CMD_FAILED},
        {"random with another code", {{{0xFC, 0, 1, 2, 3, 4, 5, 6, 7, 8}}},
         [](COMM_LINK* l) { uint8_t r[8]; return CmdGetRandom(l, r); }, CMD_BAD_ANSWER},
        {"identity block with another code", {{{0xFE, 0}}},
         [&](COMM_LINK* l) { return CmdWriteIdentityBlock(l, block, 2); }, CMD_BAD_ANSWER},
        {"identity block of 1 byte", {{{0xFC}}},
         [&](COMM_LINK* l) { return CmdWriteIdentityBlock(l, block, 2); }, CMD_BAD_ANSWER},
        {"clock with another code", {{{0xFA, 0}}}, [](COMM_LINK* l) { return CmdSetClock(l, 0, nullptr); },
         CMD_BAD_ANSWER},
        {"configuration with another code", {{Text(0xFA, 0, "SN=1")}},
         [](COMM_LINK* l) { uint8_t b[64]; uint32_t n = 64; return CmdReadConfig(l, b, &n, 2000); },
         CMD_BAD_ANSWER},
        {"text command with another code", {{Text(0xB3, 0, "<ok/>")}},
         [](COMM_LINK* l) { std::string a; return CmdTextCommand(l, 0xB2, "x", a, 0); }, CMD_BAD_ANSWER},
        {"text command of one byte", {{{0xB2}}},
         [](COMM_LINK* l) { std::string a; return CmdTextCommand(l, 0xB2, "x", a, 0); }, CMD_BAD_ANSWER},
        {"download pack with a two-character mark", {{Text(0xB4, 0, Pack("10", "0", "abcdefghij"))}},
         DownloadText, CMD_BAD_ANSWER},
        {"download pack without offset", {{Text(0xB4, 0, Pack("1", "", "abcdefghij"))}}, DownloadText,
         CMD_BAD_ANSWER},
        {"download pack past the size", {{Text(0xB4, 0, Pack("1", "4", "abcdefghij"))}}, DownloadText,
         CMD_BAD_ANSWER},
        {"download pack that does not move on",
         {{Text(0xB4, 0, Pack("0", "0", "abcde"))}, {Text(0xB4, 0, Pack("0", "0", "abcde"))}}, DownloadText,
         CMD_BAD_ANSWER},
        {"download pack with broken Base64", {{Text(0xB4, 0, "<pack_mark>1</pack_mark><offset>0</offset><data>@@@@</data>")}},
         DownloadText, CMD_BAD_ANSWER},
    };
    // Each case gets its own terminal and link, so frames left over from one case cannot leak into
    // the next.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTerminal terminal(c.script);
        COMM_LINK link;
        ASSERT_TRUE(terminal.Open(link));
        EXPECT_EQ(c.run(&link), c.expected);
        LinkClose(&link);
    }
}

TEST(BadAnswers, OneByteAnswerCarriesNoStatus)
{
    // A code byte alone is not read as a status: the command's own length check decides.
    ScriptedTerminal terminal({{DataBlock{0xF9}}});
    COMM_LINK link;
    ASSERT_TRUE(terminal.Open(link));
    // The last error is unchanged, which shows that the lone 0xF9 was not taken as a failing
    // status.
    const std::string before = LastTerminalError();
    EXPECT_EQ(CmdSetClock(&link, 0, nullptr), CMD_BAD_ANSWER);
    EXPECT_EQ(LastTerminalError(), before);
    LinkClose(&link);
}

TEST(BadAnswers, DownloadTextAcceptsPacksInAnyStepForward)
{
    // Marks 0 then 1 and offsets 0 then 4 split the 10 bytes into 4 and 6.
    ScriptedTerminal terminal({{Text(0xB4, 0, Pack("0", "0", "abcd"))},
                               {Text(0xB4, 0, Pack("1", "4", "efghij"))}});
    COMM_LINK link;
    ASSERT_TRUE(terminal.Open(link));
    std::string text;
    EXPECT_EQ(CmdDownloadText(&link, 10, text, 0), CMD_OK);
    EXPECT_EQ(text, "abcdefghij");
    const auto requests = terminal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Dropping the request's first and last byte leaves its text. Offset 4 asks for whatever
    // follows the 4 bytes already received.
    const std::string second(requests[1].begin() + 1, requests[1].end() - 1);
    EXPECT_EQ(second, "<offset>4</offset><pack_size>8000</pack_size>");
    LinkClose(&link);
}

} // namespace
