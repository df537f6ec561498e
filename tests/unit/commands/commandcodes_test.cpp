/*
 * Pins small conversion rules of the command layer: link results to command codes, terminal status
 * texts, time-zone bytes, the begin-file timeout, the upload chunk size and when compression is
 * used. Each test walks a table of inputs and expected values.
 */
#include "commands/commandcore.h"
#include "commands/filecommands.h"
#include "commands/handshake.h"
#include "commands/terminalerror.h"
#include "commands/texttransfer.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(CmdFromLinkResult, MapsEveryLinkResult)
{
    // The raw values 10 and 200 are not named link results. They come back raised by 50.
    const std::pair<uint8_t, int32_t> table[] = {
        {LINK_OK, 0},          {LINK_TIMEOUT, 3},     {LINK_BAD_FRAME, 2},
        {LINK_SOCKET_ERROR, 5}, {LINK_READ_ERROR, 5},  {LINK_TOO_LARGE, 11},
        {LINK_NO_MEMORY, 255}, {LINK_WRITE_ERROR, 8}, {LINK_STOPPED, 12},
        {LINK_NEGATIVE, 55},   {10, 60},              {200, 250},
    };
    for (const auto& [link, command] : table)
        EXPECT_EQ(CmdFromLinkResult(link), command) << int(link);
}

TEST(TerminalErrorText, Statuses)
{
    // Statuses 0 and 1 give no text. Statuses 7, 8 and 9 add a description, and others give only
    // the number.
    const std::pair<uint8_t, const char*> table[] = {
        {0, ""},
        {1, ""},
        {7, "POS返回错误 [7] [文件HASH校验失败.]"},
        {8, "POS返回错误 [8] [签名错误.]"},
        {9, "POS返回错误 [9] [无操作权限.]"},
        {12, "POS返回错误 [12]"},
        {255, "POS返回错误 [255]"},
    };
    for (const auto& [status, text] : table)
        EXPECT_EQ(TerminalErrorText(status), text) << int(status);
}

TEST(TimeZoneBiasFromByte, SignFollowsBit7)
{
    // Bit 7 is the sign and the low bits are hours. The bias in minutes is negative east of UTC:
    // 0x08 gives -480 and 0x85 gives +300. 0x80 is minus zero, so 0.
    EXPECT_EQ(TimeZoneBiasFromByte(0x08), -480);   // UTC+8
    EXPECT_EQ(TimeZoneBiasFromByte(0x85), 300);    // UTC-5
    EXPECT_EQ(TimeZoneBiasFromByte(0x00), 0);
    EXPECT_EQ(TimeZoneBiasFromByte(0x80), 0);
}

TEST(BeginFileTimeoutMs, WholeMebibytesTimesNineSeconds)
{
    // The timeout is 9000 ms per whole MiB, with at least 9000. For example, 5000000 bytes is 4
    // whole MiB, giving 36000, and 0xFFFFFFFF is 4095 whole MiB.
    const std::pair<uint32_t, uint32_t> table[] = {
        {0, 9000},          {1048575, 9000},        {1048576, 9000},
        {2097151, 9000},    {2097152, 18000},       {5000000, 36000},
        {0xFFFFFFFFu, 4095u * 9000u},
    };
    for (const auto& [size, timeout] : table)
        EXPECT_EQ(BeginFileTimeoutMs(size), timeout) << size;
}

TEST(UploadChunkSize, PackSizes)
{
    // The pairs match three quarters of what is left after 100 bytes, capped at 5913, with 0 also
    // giving 5913. For example, (1000 - 100) * 3 / 4 = 675, and 103 or less gives 0.
    const std::pair<uint32_t, uint32_t> table[] = {
        {7985, 5913}, {0, 5913}, {9000, 5913}, {1000, 675}, {104, 3}, {103, 0}, {100, 0}, {1, 0},
    };
    for (const auto& [pack, chunk] : table)
        EXPECT_EQ(UploadChunkSize(pack), chunk) << pack;
}

TEST(CompressBlockIfWorthwhile, OnlyWhenItSavesTenPercent)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> repetitive(6144, 'A');
    // A block is worth compressing only when it saves at least ten percent. A run of 6144 'A'
    // bytes shrinks below a tenth of its size.
    ASSERT_TRUE(CompressBlockIfWorthwhile(repetitive.data(), 6144, out));
    EXPECT_LT(out.size(), 6144u / 10);

    std::mt19937 random(1);
    std::vector<uint8_t> noise(6144);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());
    EXPECT_FALSE(CompressBlockIfWorthwhile(noise.data(), 6144, out));

    // Half noise, half zeros compresses to a little over half: worth it.
    std::vector<uint8_t> half(noise.begin(), noise.begin() + 3072);
    half.resize(6144, 0);
    EXPECT_TRUE(CompressBlockIfWorthwhile(half.data(), 6144, out));

    // 95 % noise saves less than 10 %: sent raw.
    std::vector<uint8_t> mostlyNoise(noise.begin(), noise.begin() + 5837);
    mostlyNoise.resize(6144, 0);
    EXPECT_FALSE(CompressBlockIfWorthwhile(mostlyNoise.data(), 6144, out));

    // A null buffer with length zero is never compressed.
    EXPECT_FALSE(CompressBlockIfWorthwhile(nullptr, 0, out));
}

} // namespace
