// Text in Windows code pages as BIFF5 workbooks hold it, decoded to UTF-8.
#include "office/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, DecodesWholeAndCutCharacters)
{
    struct CASE {
        unsigned codePage;
        std::string bytes;
        std::string utf8;
    };
    const CASE cases[] = {
        {936, "abc", "abc"},
        {936, "\xd6\xd5\xb6\xcb", "终端"},
        {936, "\x95\x32\x82\x36", "\U00020000"},           // a four-byte GB18030 character
        {936, "\xd6\xd5\xb6", "终\xEF\xBF\xBD"},            // cut after the first byte of a pair
        {936, "\xd6\xd5\x95\x32\x82", "终\xEF\xBF\xBD"},  // a four-byte character cut after three
        {936, "\xff" "a\xd6\xd5", "\xEF\xBF\xBD" "a终"},     // an invalid byte, then the rest
        {936, std::string("a\0b", 3), std::string("a\0b", 3)},
        {1252, "\x80 \xe9", "€ é"},
        {950, "\xa4\xa4\xa4\xe5", "中文"},
        {32768, "\x8e", "é"},                                // Mac Roman
    };
    for (const CASE& c : cases) {
        CodePageDecoder decoder;
        ASSERT_TRUE(decoder.Select(c.codePage)) << c.codePage;
        std::string out = ">";
        decoder.AppendUtf8(c.bytes, out);
        EXPECT_EQ(out, ">" + c.utf8) << c.codePage << " " << c.utf8;
    }
}

TEST(CodePage, UnknownCodePageIsRefusedAndLatin1Remains)
{
    CodePageDecoder decoder;
    EXPECT_FALSE(decoder.Select(12345));
    std::string out;
    decoder.AppendUtf8("caf\xe9", out);
    EXPECT_EQ(out, "café");
}

} // namespace
