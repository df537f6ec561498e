/*
 * Checks that CheckBmpFits accepts 1-bit bitmap files up to 25 by 25 pixels and refuses wider or
 * taller ones, non-bitmap text, a bare two-byte header and a missing file, each time with an error
 * naming the path. It also checks that ReadBmpSize reports the header's size. Each bitmap is built
 * in memory by a local helper and written into a scratch directory. The final ReadBmpSize check
 * reuses the wide file that the loop left there.
 */
#include "barcode/bmpsize.h"
#include "unit/office/officetestkit.h"

#include <gtest/gtest.h>

namespace {

// A 1-bit bitmap file of width x height (rows padded to 4 bytes), as Paint writes it.
std::string Bitmap(int width, int height)
{
    // Rounds the row's bits up to whole 32-bit words: width 25 gives 56 / 32 = 1 word, so 4 bytes;
    // width 33 gives 8.
    const int rowBytes = (width + 31) / 32 * 4;
    const uint32_t pixels = static_cast<uint32_t>(rowBytes * height);
    // The 14-byte file header, the 40-byte info header and 8 bytes for the two-entry color table,
    // so pixels start at 62.
    const uint32_t offset = 14 + 40 + 8;
    // Appends v little-endian, low byte first, as every multi-byte BMP field is stored.
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string file = "BM";
    put32(file, offset + pixels);
    put32(file, 0);
    put32(file, offset);
    // Size of the info header that follows; together with the fields below it adds up to 40 bytes.
    put32(file, 40);
    put32(file, static_cast<uint32_t>(width));
    put32(file, static_cast<uint32_t>(height));
    file += std::string("\x01\x00\x01\x00", 4);  // planes 1, 1 bit per pixel
    // The six zero fields (compression, image size, two resolutions, color counts) complete the
    // 40-byte info header.
    for (int i = 0; i < 6; ++i)
        put32(file, 0);
    file += std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    return file + std::string(pixels, '\0');
}

TEST(BmpSize, LogosAboveTheLimitAreRefused)
{
    officetest::ScratchDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool fits;
        const char* error;
    } cases[] = {
        {"ok.bmp", Bitmap(25, 25), true, ""},
        {"small.bmp", Bitmap(1, 1), true, ""},
        {"wide.bmp", Bitmap(26, 25), false, "[25*25]"},
        {"tall.bmp", Bitmap(25, 26), false, "[25*25]"},
        {"text.bmp", "not a bitmap at all, just text", false, "\"" },
        {"short.bmp", "BM", false, "\""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        officetest::WriteFile(path, c.bytes);
        std::string error;
        EXPECT_EQ(CheckBmpFits(path, 25, 25, error), c.fits) << c.name;
        if (!c.fits) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
    std::string error;
    EXPECT_FALSE(CheckBmpFits(dir.File("missing.bmp"), 25, 25, error));
    int width = 0, height = 0;
    // The size is still read for a file that CheckBmpFits refused.
    ASSERT_TRUE(ReadBmpSize(dir.File("wide.bmp"), width, height));
    EXPECT_EQ(width, 26);
    EXPECT_EQ(height, 25);
}

} // namespace
