#include "barcode/textbitmap.h"

#include <gtest/gtest.h>

namespace {

const char* const kChinese = "\xE6\x89\xAB\xE7\xA0\x81\xE6\x94\xAF\xE4\xBB\x98"; // 扫码支付

TEXT_BITMAP Make(const std::string& text, int maxWidth, int maxHeight, bool header = true,
                 const std::string& font = "")
{
    TEXT_BITMAP bitmap;
    std::string error;
    EXPECT_TRUE(MakeTextBitmap({text, font, maxWidth, maxHeight, header}, bitmap, error)) << error;
    return bitmap;
}

int BlackPixels(const TEXT_BITMAP& bitmap, size_t header)
{
    int count = 0;
    for (size_t i = header; i < bitmap.bytes.size(); ++i)
        count += __builtin_popcount(bitmap.bytes[i]);
    return count;
}

// Bits right of the width in each row's last byte must stay white.
bool PaddingIsWhite(const TEXT_BITMAP& bitmap, size_t header)
{
    const size_t rowBytes = TextBitmapRowBytes(bitmap.width);
    const int used = bitmap.width % 8;
    if (used == 0)
        return true;
    const uint8_t padding = static_cast<uint8_t>(0xFF >> used);
    for (int row = 0; row < bitmap.height; ++row) {
        if ((bitmap.bytes[header + row * rowBytes + rowBytes - 1] & padding) != 0)
            return false;
    }
    return true;
}

TEST(TextBitmap, HeaderAndRowLayout)
{
    // Latin through a Windows family name, Chinese through the default font, Chinese through a
    // Latin-only family (glyphs come from the fallback).
    const struct {
        std::string text;
        std::string font;
    } cases[] = {{"Merchant 42", "Courier New"}, {kChinese, ""}, {kChinese, "Courier New"}};
    for (const auto& c : cases) {
        const TEXT_BITMAP bitmap = Make(c.text, 1000, 100, true, c.font);
        ASSERT_GT(bitmap.width, 0) << c.text;
        ASSERT_GT(bitmap.height, 0);
        EXPECT_EQ(bitmap.drawnSize, kTextBitmapStartSize);
        ASSERT_EQ(bitmap.bytes.size(), 4 + TextBitmapRowBytes(bitmap.width) * bitmap.height);
        EXPECT_EQ(bitmap.bytes[0] | bitmap.bytes[1] << 8, bitmap.width);
        EXPECT_EQ(bitmap.bytes[2] | bitmap.bytes[3] << 8, bitmap.height);
        EXPECT_GT(BlackPixels(bitmap, 4), 20) << c.text << " drew nothing";
        EXPECT_TRUE(PaddingIsWhite(bitmap, 4));
    }
}

TEST(TextBitmap, LeftmostPixelIsBitSeven)
{
    // A full block glyph covers its cell: the first pixel of a covered row is the top bit.
    const TEXT_BITMAP bitmap = Make("\xE2\x96\x88      ", 1000, 100, false); // █ and blanks
    const size_t rowBytes = TextBitmapRowBytes(bitmap.width);
    int coveredRows = 0;
    for (int row = 0; row < bitmap.height; ++row) {
        const uint8_t first = bitmap.bytes[row * rowBytes];
        if (first != 0) {
            ++coveredRows;
            EXPECT_NE(first & 0x80, 0) << "row " << row;
        }
        // The blanks on the right stay white.
        EXPECT_EQ(bitmap.bytes[row * rowBytes + rowBytes - 1], 0) << "row " << row;
    }
    EXPECT_GT(coveredRows, bitmap.height / 2);
}

TEST(TextBitmap, ShrinksUntilItFitsAndStopsMeasuringAtSeven)
{
    const TEXT_BITMAP large = Make("Scan to pay here", 1000, 100);
    const TEXT_BITMAP narrow = Make("Scan to pay here", large.width / 2, 100);
    EXPECT_LT(narrow.drawnSize, kTextBitmapStartSize);
    EXPECT_GT(narrow.drawnSize, kTextBitmapLastMeasuredSize);
    EXPECT_LE(narrow.width, large.width / 2);

    // Nothing fits a height of 0: the picture keeps the size measured at 7, drawn at 6.
    const TEXT_BITMAP none = Make("Scan to pay here", 1000, 0);
    EXPECT_EQ(none.drawnSize, kTextBitmapLastMeasuredSize - 1);
    const TEXT_BITMAP atSeven = Make("Scan to pay here", none.width, none.height);
    EXPECT_EQ(atSeven.drawnSize, kTextBitmapLastMeasuredSize);
    EXPECT_EQ(atSeven.width, none.width);
    EXPECT_EQ(atSeven.height, none.height);
    EXPECT_GT(BlackPixels(none, 4), 0);
    EXPECT_LT(BlackPixels(none, 4), BlackPixels(atSeven, 4));
}

TEST(TextBitmap, RowsAloneForTheQ7Form)
{
    const TEXT_BITMAP withHeader = Make(kChinese, 128, 16, true);
    const TEXT_BITMAP rowsOnly = Make(kChinese, 128, 16, false);
    ASSERT_EQ(rowsOnly.bytes.size() + 4, withHeader.bytes.size());
    EXPECT_TRUE(std::equal(rowsOnly.bytes.begin(), rowsOnly.bytes.end(), withHeader.bytes.begin() + 4));
    EXPECT_LE(rowsOnly.height, 16);
    EXPECT_EQ(TextBitmapBase64(TEXT_BITMAP{1, 1, 6, {0x80}, ""}), "gA==");
}

TEST(TextBitmap, RefusesPicturesBeyondTheBuffer)
{
    // 150 characters at size 18 make rows far longer than 4096 bytes allow.
    TEXT_BITMAP bitmap;
    std::string error;
    EXPECT_FALSE(MakeTextBitmap({std::string(150, 'W'), "", 4000, 200, true}, bitmap, error));
    EXPECT_NE(error.find("4096"), std::string::npos) << error;
    EXPECT_TRUE(bitmap.bytes.empty());

    // Just inside: a short text fits.
    EXPECT_TRUE(MakeTextBitmap({"W", "", 4000, 200, true}, bitmap, error)) << error;
    EXPECT_LE(bitmap.bytes.size(), kTextBitmapBufferSize);
}

TEST(TextBitmap, EmptyTextIsAnEmptyPicture)
{
    const TEXT_BITMAP bitmap = Make("", 128, 16, false);
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_EQ(BlackPixels(bitmap, 0), 0);
}

} // namespace
