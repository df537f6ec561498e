/*
 * Exercises the information commands against SimConversation: reading machine info with field
 * limits and retries, setting the clock in the terminal's zone, ending the conversation, and
 * reading configuration pairs. It also covers fetching the random number and writing identity and
 * maintenance blocks. Every test completes the handshake before its command. Simulator options fix
 * the answer fields, and --status forces an error status on chosen attempts of a command.
 * ProcessTimeZone changes the process TZ for the clock test and restores it afterwards.
 */
#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "simconversation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

TEST(CmdReadMachineInfo, ReadsTheTerminalsFields)
{
    SimConversation conversation({"--model", "Q7", "--sn", "00000612345678", "--mac", "AA:BB:CC:DD:EE:FF",
                                  "--cid", "305419896", "--sboot-version", "SB 2.1", "--kernel-version",
                                  "KN 9.9", "--free-space", "1234"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    MACHINE_INFO info;
    ASSERT_EQ(CmdReadMachineInfo(&conversation.link, info), CMD_OK);
    EXPECT_EQ(info.model, "Q7");
    EXPECT_EQ(info.serialNumber, "00000612345678");
    EXPECT_EQ(info.mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(info.cid, 305419896u);
    EXPECT_EQ(info.sbootVersion, "SB 2.1");
    EXPECT_EQ(info.kernelVersion, "KN 9.9");
    EXPECT_EQ(info.freeSpaceKiB, 1234u);
}

// Each value is longer than its field allows, and any one of them makes the whole answer
// CMD_BAD_ANSWER. model keeps its preset value, so a refused answer does not write it.
TEST(CmdReadMachineInfo, FieldsOverTheirLimitsAreRefused)
{
    const std::pair<const char*, std::string> cases[] = {
        {"--model", std::string(20, 'M')},
        {"--sn", std::string(51, 'S')},
        {"--mac", std::string(20, 'A')},
        {"--sboot-version", std::string(255, 'B')},
        {"--kernel-version", std::string(255, 'K')},
    };
    for (const auto& [option, value] : cases) {
        SCOPED_TRACE(option);
        SimConversation conversation({option, value});
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        MACHINE_INFO info;
        info.model = "kept";
        EXPECT_EQ(CmdReadMachineInfo(&conversation.link, info), CMD_BAD_ANSWER);
        EXPECT_EQ(info.model, "kept");
    }
}

TEST(CmdReadMachineInfoRetry, SucceedsOnTheThirdAttempt)
{
    // Status 12 on the first two attempts, then success on the third. At least 1000 ms elapsed
    // shows the retries wait between attempts.
    SimConversation conversation({"--status", "0xF1=12@1", "--status", "0xF1=12@2"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    MACHINE_INFO info;
    const auto start = Clock::now();
    EXPECT_EQ(CmdReadMachineInfoRetry(&conversation.link, info), CMD_OK);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(conversation.FramesOf("0xF1").size(), 3u);
    EXPECT_EQ(info.model, "TDSIM-1");
}

TEST(CmdReadMachineInfoRetry, GivesTheLastFailureAfterThreeAttempts)
{
    // When all three attempts fail, the result is the third attempt's status negated (-9), not the
    // first.
    SimConversation conversation({"--status", "0xF1=12@1", "--status", "0xF1=12@2", "--status", "0xF1=9@3"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    MACHINE_INFO info;
    EXPECT_EQ(CmdReadMachineInfoRetry(&conversation.link, info), -9);
    EXPECT_EQ(conversation.FramesOf("0xF1").size(), 3u);
}

// The terminal's clock text expected for a bias, from the current UTC time.
std::string ExpectedClock(std::time_t utc, int32_t terminalBias)
{
    // Bias is in minutes, so local = utc - bias x 60. For bias -480, the clock is 28800 s, or 8
    // hours, ahead of UTC. gmtime_r keeps the process zone out of the result.
    const std::time_t local = utc - static_cast<std::time_t>(terminalBias) * 60;
    std::tm t{};
    gmtime_r(&local, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &t);
    return text;
}

// Sets TZ for its lifetime and restores the previous value on destruction. tzset is called each
// time so localtime_r sees the change.
class ProcessTimeZone {
public:
    explicit ProcessTimeZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            saved_ = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ProcessTimeZone()
    {
        // An empty saved value unsets TZ, whether TZ was absent or set to an empty string.
        if (saved_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_.c_str(), 1);
        tzset();
    }

private:
    std::string saved_;
};

TEST(CmdSetClock, SendsThePcTimeInTheTerminalsZone)
{
    // The PC runs in UTC+1 (UTC+2 in summer): its own bias must not leak into the terminal time.
    ProcessTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC. Negated and divided by 60, it gives the same bias
    // convention as the cases, so UTC+1 gives -60 and summer time gives -120.
    const int32_t pcBias = static_cast<int32_t>(-local.tm_gmtoff / 60);
    const std::pair<const char*, int32_t> cases[] = {
        {"same zone as the PC", pcBias}, {"UTC+8", -480}, {"UTC-5", 300}, {"UTC", 0}};

    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    for (const auto& [what, bias] : cases) {
        SCOPED_TRACE(what);
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(CmdSetClock(&conversation.link, bias, nullptr), CMD_OK);
        const std::time_t after = std::time(nullptr);
        const auto frame = conversation.FramesOf("0xF9").back();
        EXPECT_EQ(frame["length"], 16);   // code, 14 digits, NUL
        const std::string sent = frame["decoded"]["time"];
        // Either of the two readings is accepted, because the second can tick between the call and
        // the surrounding time reads.
        EXPECT_TRUE(sent == ExpectedClock(before, bias) || sent == ExpectedClock(after, bias)) << sent;
    }
    // In the PC's own zone the text is simply the PC's local time.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(CmdSetClock(&conversation.link, pcBias, nullptr), CMD_OK);
    std::tm pcNow{};
    localtime_r(&before, &pcNow);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M", &pcNow);
    // Only year to minute are compared, so a change of second does not matter.
    EXPECT_EQ(conversation.FramesOf("0xF9").back()["decoded"]["time"].get<std::string>().substr(0, 12), text);
}

TEST(CmdEndConversation, ActionByteOnlyWhenThereIsAnAction)
{
    // With action 0 the end frame is 1 byte long and the action byte is left out. With 1 or 2 it
    // is 2 bytes. The decoded action is still expected to equal the value given.
    for (uint8_t action : {0, 1, 2}) {
        SCOPED_TRACE(int(action));
        SimConversation conversation({});
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        EXPECT_EQ(CmdEndConversation(&conversation.link, action), CMD_OK);
        // Waits up to 3000 for the handshake and end frames to be recorded before they are read.
        ASSERT_TRUE(conversation.Sim().WaitForFrames(2, 3000));
        const auto ends = conversation.FramesOf("0xFA");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0]["length"], action == 0 ? 1 : 2);
        EXPECT_EQ(ends[0]["decoded"]["action"], action);
    }
}

// The link is initialised for TCP but never opened. The call returns CMD_OK, and does so again
// with a nonzero handle and no send function.
TEST(CmdEndConversation, ClosedLinkSendsNothing)
{
    COMM_LINK link;
    LinkInitTcp(&link, "127.0.0.1", 1);
    EXPECT_EQ(CmdEndConversation(&link, 2), CMD_OK);
    link.send = nullptr;
    link.handle = 5;
    EXPECT_EQ(CmdEndConversation(&link, 2), CMD_OK);
}

TEST(ReadConfigPairs, ReadsTheTerminalsConfiguration)
{
    SimConversation conversation({"--sn", "00000612345678", "--config", "CUPKey=Y", "--config",
                                  "WMAC=AA-BB-CC"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    S_GET_TERMINAL request;
    request.link = &conversation.link;
    // The stale entry must be gone afterwards, so ReadConfigPairs replaces the map instead of
    // adding to it.
    request.values["stale"] = "x";
    ASSERT_TRUE(ReadConfigPairs(request));
    EXPECT_EQ(request.errorText, "");
    EXPECT_EQ(request.values.count("stale"), 0u);
    EXPECT_EQ(request.values.at("SN"), "00000612345678");
    EXPECT_EQ(request.values.at("CUPKey"), "Y");
    EXPECT_EQ(request.values.at("TYPE"), "TDSIM-1");

    uint8_t block[kConfigAnswerCapacity];
    uint32_t length = sizeof block;
    ASSERT_EQ(CmdReadConfig(&conversation.link, block, &length, 5000), CMD_OK);
    // Lookup ignores case, since "cupkey" finds CUPKey. A key the block does not hold yields
    // "N/A".
    EXPECT_EQ(ConfigValue(block, length, "cupkey"), "Y");
    EXPECT_EQ(ConfigValue(block, length, "wmac"), "AA-BB-CC");
    EXPECT_EQ(ConfigValue(block, length, "BATTERY"), "N/A");

    uint8_t small[8];
    uint32_t smallLength = sizeof small;
    // An 8-byte buffer cannot hold the answer, and the read fails.
    EXPECT_EQ(CmdReadConfig(&conversation.link, small, &smallLength, 5000), CMD_FAILED);
}

TEST(ReadConfigPairs, FailureGivesTheReadText)
{
    SimConversation conversation({"--status", "0xFB=9"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    S_GET_TERMINAL request;
    request.link = &conversation.link;
    EXPECT_FALSE(ReadConfigPairs(request));
    // On failure errorText is set to a fixed text, not the status number.
    EXPECT_EQ(request.errorText, "查询配置信息失败");
}

TEST(CmdGetRandom, ReturnsTheTerminalsBytes)
{
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    uint8_t random[8] = {};
    ASSERT_EQ(CmdGetRandom(&conversation.link, random), CMD_OK);
    // Each snprintf writes two hex digits and a NUL into 3 bytes, and the next call overwrites
    // that NUL. 16 digits plus the last NUL fill the 17 bytes.
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    const std::string sent = conversation.FramesOf("0xFD").back()["decoded"]["random"];
    EXPECT_TRUE(SimConversation::SameHex(sent, hex)) << sent << " vs " << hex;
}

TEST(CmdWriteIdentityBlock, CarriesTheBlock)
{
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    const uint8_t block[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    EXPECT_EQ(CmdWriteIdentityBlock(&conversation.link, block, sizeof block), CMD_OK);
    const auto frames = conversation.FramesOf("0xFC");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(SimConversation::SameHex(frames[0]["decoded"]["block"], "deadbeef01"));

    // A maintenance block is carried out only when it holds the terminal's random number.
    EXPECT_EQ(CmdMaintenanceBlock(&conversation.link, block, sizeof block, 0), -9);
    uint8_t random[8] = {};
    ASSERT_EQ(CmdGetRandom(&conversation.link, random), CMD_OK);
    // The block is 0x02, 0x08, the eight random bytes just fetched, and a final 0, 11 bytes in
    // all.
    uint8_t maintenance[11] = {0x02, 0x08};
    std::memcpy(maintenance + 2, random, sizeof random);
    maintenance[10] = 0;
    EXPECT_EQ(CmdMaintenanceBlock(&conversation.link, maintenance, sizeof maintenance, 0), CMD_OK);
    const auto blocks = conversation.FramesOf("0xFE");
    // The refused block also produced a frame, so two are recorded, and the second is the one
    // carried out.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1]["decoded"]["operation"], "clear-password");
}

} // namespace
