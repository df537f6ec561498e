// Hexadecimal, decimal and blank-removing text routines.
#include "common/textutil.h"

#include <gtest/gtest.h>

namespace {

TEST(TextUtil, HexadecimalText)
{
    const uint8_t bytes[] = {0x00, 0x0A, 0x1B, 0xFF};
    // Two upper-case digits per byte; a length of 0 gives an empty string.
    EXPECT_EQ(BytesToHex(bytes, 4), "000A1BFF");
    EXPECT_EQ(BytesToHex(bytes, 0), "");

    struct Case {
        const char* text;
        bool hex;
    };
    // IsHexText accepts the empty string and either case. It requires an even length and rejects a
    // "0x" prefix and any blank.
    for (Case c : {Case{"", true}, Case{"0a1B", true}, Case{"FFff09", true}, Case{"0A1", false},
                   Case{"0G", false}, Case{"0x1B", false}, Case{" 0A", false}, Case{"0A ", false}})
        EXPECT_EQ(IsHexText(c.text), c.hex) << c.text;

    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    size_t written = 0;
    // Four digits write two bytes, and the count is reported through the last argument.
    ASSERT_TRUE(HexToBytes("0a1B", out, sizeof out, &written));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
    EXPECT_EQ(out[2], 0xEE);  // nothing written past the text
    // Odd length fails. The longer text fails because it needs 4 bytes and the buffer holds 3, and
    // out[2] shows it was not overwritten.
    EXPECT_FALSE(HexToBytes("0A1", out, sizeof out));
    EXPECT_FALSE(HexToBytes("0A1B2C3D", out, sizeof out));  // buffer too small
    EXPECT_EQ(out[2], 0xEE);
    // Exactly filling the buffer (6 digits into 3 bytes) succeeds.
    EXPECT_TRUE(HexToBytes("0A1B2C", out, 3));

    std::vector<uint8_t> v;
    ASSERT_TRUE(HexToBytes("deadBEEF", v));
    EXPECT_EQ(BytesToHex(v), "DEADBEEF");
}

TEST(TextUtil, DecimalAndBlanks)
{
    EXPECT_TRUE(IsDecimalText("0123456789"));
    EXPECT_FALSE(IsDecimalText(""));
    EXPECT_FALSE(IsDecimalText("12a"));
    EXPECT_FALSE(IsDecimalText("-1"));
    EXPECT_FALSE(IsDecimalText(" 1"));

    // RemoveBlanks drops spaces, CR and LF but keeps the tab, while TrimBlanks trims tabs too.
    // EndsWithNoCase fails when the text is shorter than the suffix.
    EXPECT_EQ(RemoveBlanks(" TRM 5000\r\n X\t"), "TRM5000X\t");
    EXPECT_EQ(TrimBlanks("\t a b \r\n"), "a b");
    EXPECT_EQ(TrimRightBlanks("  x  \n"), "  x");
    EXPECT_TRUE(EndsWithNoCase("Package.PKG", ".pkg"));
    EXPECT_FALSE(EndsWithNoCase("pkg", ".pkg"));
    EXPECT_EQ(StrPrintf("%s=%d", "Result", -4), "Result=-4");
}

}  // namespace
