// The code page at the boundaries: the expected bytes are written by hand from the GB18030
// tables ("中" = D6 D0, "文" = CE C4, "€" = A2 E3, U+1F600 = 94 39 FC 36), not produced by the
// converter under test.
#include "common/codepage.h"
#include "common/settings.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

const std::string kZhongWen = "\xE4\xB8\xAD\xE6\x96\x87";       // "中文" in UTF-8
const std::string kZhongWenGb = "\xD6\xD0\xCE\xC4";             // "中文" in GB18030
const std::string kEuro = "\xE2\x82\xAC";
const std::string kGrin = "\xF0\x9F\x98\x80";                   // U+1F600, outside GBK

// One round trip: the UTF-8 text, the code page, and the exact bytes it must turn into.
struct EncodeCase {
    const char* what;
    CodePage page;
    std::string utf8;
    std::string bytes;
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.what; }

class CodePageEncode : public ::testing::TestWithParam<EncodeCase> {};

// Each case is checked three ways. Encoding must give the table bytes, decoding those bytes must
// give the UTF-8 text back, and CodePageLength must agree with the encoded byte count.
TEST_P(CodePageEncode, WritesTheTableBytesAndReadsThemBack)
{
    const EncodeCase& c = GetParam();
    std::string bytes;
    ASSERT_TRUE(ToCodePage(c.utf8, c.page, bytes));
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(FromCodePage(c.bytes, c.page), c.utf8);
    EXPECT_EQ(CodePageLength(c.utf8, c.page), c.bytes.size());
}

// The name generator uses each case's what field, so every generated test is named after its row.
INSTANTIATE_TEST_SUITE_P(
    Texts, CodePageEncode,
    ::testing::Values(
        EncodeCase{"Ascii", CodePage::Gb18030, "APP_01.bin", "APP_01.bin"},
        EncodeCase{"Chinese", CodePage::Gb18030, "A" + kZhongWen + ".txt", "A" + kZhongWenGb + ".txt"},
        EncodeCase{"EuroSignTwoBytes", CodePage::Gb18030, kEuro, "\xA2\xE3"},
        EncodeCase{"OutsideGbkFourBytes", CodePage::Gb18030, kGrin, "\x94\x39\xFC\x36"},
        EncodeCase{"Utf8PageKeepsUtf8", CodePage::Utf8, kZhongWen + kGrin, kZhongWen + kGrin},
        EncodeCase{"Empty", CodePage::Gb18030, "", ""}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.what); });

TEST(CodePageRefusal, NamesTheFieldAndTheCharacterInsteadOfSendingAQuestionMark)
{
    for (CodePage page : {CodePage::Gb18030, CodePage::Utf8}) {
        std::string bytes = "left over";
        size_t offset = 0;
        // The text is "ab" (2 bytes) plus 中文 (6 bytes) followed by 0xFF, so the bad byte sits at
        // offset 8. 0xFF is invalid UTF-8 input for either page, which is why both pages must
        // refuse it. The output, seeded with "left over", must come back empty.
        const std::string text = "ab" + kZhongWen + "\xFF" "c";
        EXPECT_FALSE(ToCodePage(text, page, bytes, &offset));
        EXPECT_EQ(offset, 8u);
        EXPECT_TRUE(bytes.empty());
        std::string error;
        // The error must name the field, the bad byte written as 0xFF, and the page's name.
        EXPECT_FALSE(EncodeField("merchant name", text, bytes, error, page));
        EXPECT_NE(error.find("merchant name"), std::string::npos) << error;
        EXPECT_NE(error.find("0xFF"), std::string::npos) << error;
        EXPECT_NE(error.find(CodePageName(page)), std::string::npos) << error;
    }
    // Into a narrower encoding, the character itself is named.
    std::string bytes, error;
    // ISO-8859-1 cannot hold 中, so the error must show that character together with its code point
    // U+4E2D, and also the file name.
    EXPECT_FALSE(EncodeFieldAs("notes.txt", "ok " + kZhongWen, "ISO-8859-1", bytes, error));
    EXPECT_NE(error.find("\xE2\x80\x9C\xE4\xB8\xAD\xE2\x80\x9D (U+4E2D)"), std::string::npos) << error;
    EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
}

TEST(CodePageDecode, InvalidBytesAreRefusedOrShownEscaped)
{
    // An incomplete GB18030 sequence, and GB18030 bytes read as UTF-8, both give nullopt rather
    // than partial text.
    EXPECT_EQ(FromCodePage("\x81", CodePage::Gb18030), std::nullopt);       // a lead byte alone
    EXPECT_EQ(FromCodePage(kZhongWenGb, CodePage::Utf8), std::nullopt);
    // Shown text: the code page first, then the other one, then escapes.
    EXPECT_EQ(CodePageToUtf8(kZhongWenGb, CodePage::Gb18030), kZhongWen);
    EXPECT_EQ(CodePageToUtf8(kZhongWenGb, CodePage::Utf8), kZhongWen);
    EXPECT_EQ(CodePageToUtf8("a\x81", CodePage::Gb18030), "a\\x81");
}

TEST(CodePageLimits, CutsCountBytesOfTheCodePageAndNeverSplitACharacter)
{
    const std::string text = "a" + kZhongWen;  // GB18030: 1 + 2 + 2 bytes; UTF-8: 1 + 3 + 3
    // The limit counts encoded bytes. In GB18030, 5 keeps everything; 4 keeps "a" and 中 (3 bytes),
    // because 文 would need 5; 2 keeps only "a". In UTF-8, 6 fits 1 + 3 and 3 fits only "a". The
    // result is always UTF-8.
    EXPECT_EQ(CutToCodePageBytes(text, 5, CodePage::Gb18030), text);
    EXPECT_EQ(CutToCodePageBytes(text, 4, CodePage::Gb18030), "a\xE4\xB8\xAD");
    EXPECT_EQ(CutToCodePageBytes(text, 2, CodePage::Gb18030), "a");
    EXPECT_EQ(CutToCodePageBytes(text, 6, CodePage::Utf8), "a\xE4\xB8\xAD");
    EXPECT_EQ(CutToCodePageBytes(text, 3, CodePage::Utf8), "a");
    // U+1F600 needs 4 GB18030 bytes, so "a" plus it would need 5. The cut stops there and drops
    // the "b" after it as well.
    EXPECT_EQ(CutToCodePageBytes("a" + kGrin + "b", 4, CodePage::Gb18030), "a");
    EXPECT_EQ(CodePageLength(text, CodePage::Gb18030), 5u);
}

TEST(CodePageFiles, SideFilesAreUtf8WithOrWithoutMarkElseGb18030)
{
    // A leading byte-order mark is stripped and plain UTF-8 is accepted. Bytes that are not UTF-8
    // are read as GB18030, with line ends kept. A byte valid in neither gives nullopt.
    EXPECT_EQ(DecodeFileBytes("\xEF\xBB\xBF" + kZhongWen), kZhongWen);
    EXPECT_EQ(DecodeFileBytes(kZhongWen), kZhongWen);
    EXPECT_EQ(DecodeFileBytes(kZhongWenGb + "\r\n"), kZhongWen + "\r\n");
    EXPECT_EQ(DecodeFileBytes("\x81"), std::nullopt);
    // Files for other programs: characters in the code page, stray bytes passed through.
    EXPECT_EQ(CodePageFileText(kZhongWen + ",\xB2\xE2\n", CodePage::Gb18030), kZhongWenGb + ",\xB2\xE2\n");
    EXPECT_EQ(CodePageFileText(kZhongWen, CodePage::Utf8), kZhongWen);
}

TEST(CodePageSetting, Gb18030UnlessTheSettingsSayUtf8)
{
    // With no CodePage setting written, the page is GB18030. "utf-8" and "UTF8" both select UTF-8,
    // and each written setting shows up on the very next ActiveCodePage call.
    TempHome home;
    ASSERT_FALSE(home.Path().empty());
    EXPECT_EQ(ActiveCodePage(), CodePage::Gb18030);
    ASSERT_TRUE(WriteSettingText("Options", "CodePage", "utf-8"));
    EXPECT_EQ(ActiveCodePage(), CodePage::Utf8);
    ASSERT_TRUE(WriteSettingText("Options", "CodePage", "GB18030"));
    EXPECT_EQ(ActiveCodePage(), CodePage::Gb18030);
    ASSERT_TRUE(WriteSettingText("Options", "CodePage", "UTF8"));
    EXPECT_EQ(ActiveCodePage(), CodePage::Utf8);
}

}  // namespace
