/*
 * Checks how a status byte from the terminal reaches the caller. tdsim is told, per command code,
 * which status to answer with. Each command must then return that status negated, and
 * LastTerminalError must hold text built from it. Some statuses add a description after the
 * number, others give the number alone. Further tests cover status 1 clearing the text,
 * EnableTerminalErrorText(false) leaving the earlier text in place, and two threads on two
 * simulators each expecting their own text and their own switch.
 */
#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/directory.h"
#include "commands/filecommands.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "commands/textcommands.h"
#include "simconversation.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

namespace {

using Command = std::function<int32_t(COMM_LINK*)>;

// One table row: command is the hex code given to tdsim's --status option, status is the byte
// tdsim answers with, run is the call that must fail, and text is the expected LastTerminalError
// afterwards.
struct StatusCase {
    const char* command;
    uint8_t status;
    Command run;
    const char* text;
};

// Fits CmdReadMachineInfo to the Command signature so a table row and the later tests can call it
// with only a link; the info it reads is thrown away.
int32_t ReadInfo(COMM_LINK* link)
{
    MACHINE_INFO info;
    return CmdReadMachineInfo(link, info);
}

TEST(TerminalStatus, EveryCommandReportsTheStatusAndItsText)
{
    const uint8_t block[4] = {1, 2, 3, 4};
    const uint8_t sha1[kSha1Size] = {};
    // Rows whose lambdas use block or sha1 capture them by reference, which holds because every
    // row runs in the loop below while both arrays are in scope. The 0xB2 row uses the largest
    // byte, 0xFF, and so expects -255.
    const StatusCase cases[] = {
        {"0xF1", 9, ReadInfo, "POS返回错误 [9] [无操作权限.]"},
        {"0xF9", 7, [](COMM_LINK* l) { return CmdSetClock(l, 0, nullptr); }, "POS返回错误 [7] [文件HASH校验失败.]"},
        {"0xFD", 8, [](COMM_LINK* l) { uint8_t r[8]; return CmdGetRandom(l, r); }, "POS返回错误 [8] [签名错误.]"},
        {"0xFC", 9, [&](COMM_LINK* l) { return CmdWriteIdentityBlock(l, block, 4); }, "POS返回错误 [9] [无操作权限.]"},
        {"0xFE", 12, [&](COMM_LINK* l) { return CmdMaintenanceBlock(l, block, 4, 3000); }, "POS返回错误 [12]"},
        {"0xF4", 6, [&](COMM_LINK* l) { return CmdBeginFile(l, 5, "user0/x", 3, sha1, nullptr); }, "POS返回错误 [6]"},
        {"0xF3", 10, [](COMM_LINK* l) { return CmdDelete(l, "user0/none", nullptr, "", nullptr); }, "POS返回错误 [10]"},
        {"0xFB", 200, [](COMM_LINK* l) { uint8_t b[64]; uint32_t n = 64; return CmdReadConfig(l, b, &n, 3000); }, "POS返回错误 [200]"},
        {"0xA1", 9, [](COMM_LINK* l) { return CmdOnlineIdentityWrite(l, "p", "s", "g", 0); }, "POS返回错误 [9] [无操作权限.]"},
        {"0xA5", 3, [](COMM_LINK* l) { return CmdSettingText(l, "<a>1</a>", 0); }, "POS返回错误 [3]"},
        {"0xC0", 9, [](COMM_LINK* l) { return CmdSetBatteryId(l, "<battery_id>1</battery_id>", 3000); }, "POS返回错误 [9] [无操作权限.]"},
        {"0xB2", 0xFF, [](COMM_LINK* l) { std::string a; return CmdTextCommand(l, 0xB2, "x", a, 0); }, "POS返回错误 [255]"},
    };
    std::vector<std::string> args;
    // Turns each row into a pair such as "--status" "0xF1=9", so one tdsim answers every command
    // in the table with its own status.
    for (const StatusCase& c : cases)
        args.insert(args.end(), {"--status", std::string(c.command) + "=" + std::to_string(c.status)});
    SimConversation conversation(args);
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.command);
        // The return is the status negated: 9 gives -9, 200 gives -200.
        EXPECT_EQ(c.run(&conversation.link), -int32_t(c.status));
        EXPECT_EQ(LastTerminalError(), c.text);
    }
}

TEST(TerminalStatus, StatusOneOfAnOrdinaryCommandClearsTheText)
{
    // By the results expected below, the first 0xF1 request gets status 9, the second gets status
    // 1, and the third gets an ordinary success.
    SimConversation conversation({"--status", "0xF1=9@1", "--status", "0xF1=1@2"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    EXPECT_EQ(ReadInfo(&conversation.link), -9);
    EXPECT_NE(LastTerminalError(), "");
    // Status 1 still fails the call with -1, but it empties the text left by the failure before
    // instead of replacing it.
    EXPECT_EQ(ReadInfo(&conversation.link), -1);
    EXPECT_EQ(LastTerminalError(), "");
    EXPECT_EQ(ReadInfo(&conversation.link), CMD_OK);
}

TEST(TerminalStatus, SwitchedOffTheTextKeepsTheEarlierFailure)
{
    SimConversation conversation({"--status", "0xF1=9", "--status", "0xFD=12"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    uint8_t random[8];
    ASSERT_EQ(ReadInfo(&conversation.link), -9);
    // With the text switched off, the 0xFD failure still returns -12 but leaves LastTerminalError
    // holding the text of the earlier 0xF1 failure.
    EnableTerminalErrorText(false);
    EXPECT_EQ(CmdGetRandom(&conversation.link, random), -12);
    EXPECT_EQ(LastTerminalError(), "POS返回错误 [9] [无操作权限.]");
    // Once the text is switched back on, the same failure records its own text, with no
    // description after the 12.
    EnableTerminalErrorText(true);
    EXPECT_EQ(CmdGetRandom(&conversation.link, random), -12);
    EXPECT_EQ(LastTerminalError(), "POS返回错误 [12]");
}

// Two jobs on two terminals fail at the same time with different statuses; each reads the text
// of its own failure, and one job switching the text off does not silence the other.
TEST(TerminalStatus, ConcurrentJobsReadTheirOwnText)
{
    // "--tcp" stops SimConversation from adding "--pty". Port 0 leaves the choice of port to the
    // system, so the two simulators do not collide.
    SimConversation first({"--tcp", "127.0.0.1:0", "--status", "0xF1=9"});
    SimConversation second({"--tcp", "127.0.0.1:0", "--status", "0xF1=8", "--status", "0xFD=7"});
    ASSERT_CONVERSATION(first);
    ASSERT_CONVERSATION(second);
    ASSERT_EQ(first.Handshake(), CMD_OK);
    ASSERT_EQ(second.Handshake(), CMD_OK);

    // bothFailed holds each thread until both commands have failed, so each text is read while the
    // other thread's failure has already happened. firstSwitchedOff makes the second thread's
    // later failure come only after the first thread has turned its text off.
    std::barrier bothFailed(2);
    std::barrier firstSwitchedOff(2);
    std::string firstText, secondText, secondLaterText;
    int32_t firstResult = 0, secondResult = 0, secondLaterResult = 0;
    std::thread one([&] {
        firstResult = ReadInfo(&first.link);
        bothFailed.arrive_and_wait();
        firstText = LastTerminalError();
        EnableTerminalErrorText(false);
        firstSwitchedOff.arrive_and_wait();
    });
    std::thread two([&] {
        secondResult = ReadInfo(&second.link);
        bothFailed.arrive_and_wait();
        secondText = LastTerminalError();
        firstSwitchedOff.arrive_and_wait();
        uint8_t random[8];
        secondLaterResult = CmdGetRandom(&second.link, random);
        secondLaterText = LastTerminalError();
    });
    one.join();
    two.join();
    EXPECT_EQ(firstResult, -9);
    EXPECT_EQ(secondResult, -8);
    EXPECT_EQ(firstText, "POS返回错误 [9] [无操作权限.]");
    EXPECT_EQ(secondText, "POS返回错误 [8] [签名错误.]");
    // The second thread still records the text of its later failure even though the first thread
    // switched text off.
    EXPECT_EQ(secondLaterResult, -7);
    EXPECT_EQ(secondLaterText, "POS返回错误 [7] [文件HASH校验失败.]");
}

} // namespace
