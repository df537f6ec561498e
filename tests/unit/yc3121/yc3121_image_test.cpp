// Image layout rules and the loader packet checksum.
#include "boot/bootimage3121.h"
#include "boot/yc3121packet.h"
#include "yc3121_image_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// change edits a fresh intact image; valid is what Open, IsOpen and IsValidImage must all report.
struct IMAGE_CASE {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool valid;
};

class ImageRules : public ::testing::TestWithParam<IMAGE_CASE> {};

TEST_P(ImageRules, DecidesWhetherTheImageLoads)
{
    // 575 header bytes plus 2500 application bytes, 3075 bytes in all.
    std::vector<uint8_t> bytes = MakeYc3121Image(2500);
    GetParam().change(bytes);
    TempImageFile file(bytes);
    CBootImage3121 image;
    EXPECT_EQ(image.Open(file.Path()), GetParam().valid);
    EXPECT_EQ(image.IsOpen(), GetParam().valid);
    EXPECT_EQ(CBootImage3121::IsValidImage(bytes.data(), bytes.size()), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(image.FileSize(), bytes.size());
        // The application is everything after the 575 header bytes. The key block starts after its
        // 6-byte header, and the information block starts at offset 297.
        EXPECT_EQ(image.AppLength(), bytes.size() - 575);
        EXPECT_EQ(std::vector<uint8_t>(image.App(), image.App() + image.AppLength()),
                  std::vector<uint8_t>(bytes.begin() + 575, bytes.end()));
        EXPECT_EQ(image.KeyBlock()[0], bytes[6]);
        EXPECT_EQ(image.AppInfo()[0], bytes[297]);
    }
}

void SetLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each case breaks one rule. The file size must be exactly 575 plus the length, both length fields
// must agree with it, and header tags, block numbers and lengths must match. An empty application
// with both lengths zero is still valid.
INSTANTIATE_TEST_SUITE_P(
    Yc3121, ImageRules,
    ::testing::Values(
        IMAGE_CASE{"Intact", [](auto&) {}, true},
        IMAGE_CASE{"EmptyApplication", [](auto& b) { b.resize(575); SetLe32(b, 571, 0); SetLe32(b, 297 + 8, 0); }, true},
        IMAGE_CASE{"OneByteMore", [](auto& b) { b.push_back(0); }, false},
        IMAGE_CASE{"OneByteShort", [](auto& b) { b.pop_back(); }, false},
        IMAGE_CASE{"ShorterThanHeaders", [](auto& b) { b.resize(574); }, false},
        IMAGE_CASE{"InfoLengthDiffers", [](auto& b) { SetLe32(b, 297 + 8, 2499); }, false},
        IMAGE_CASE{"KeyHeaderLength", [](auto& b) { b[2] = 0x1C; }, false},
        IMAGE_CASE{"KeyHeaderTag", [](auto& b) { b[0] = 0xAB; }, false},
        IMAGE_CASE{"InfoHeaderNumber", [](auto& b) { b[292] = 0x03; }, false},
        IMAGE_CASE{"InfoHeaderLength", [](auto& b) { b[293] = 0x11; }, false},
        IMAGE_CASE{"AppHeaderNumber", [](auto& b) { b[570] = 0x04; }, false},
        IMAGE_CASE{"AppHeaderTag", [](auto& b) { b[569] = 0x55; }, false},
        IMAGE_CASE{"BothLengthsAgreeButNotTheSize", [](auto& b) { SetLe32(b, 571, 2400); SetLe32(b, 297 + 8, 2400); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Yc3121Image, MissingFileAndCloseResetEverything)
{
    CBootImage3121 image;
    EXPECT_FALSE(image.Open("/nonexistent/dir/image.sig"));
    TempImageFile file(MakeYc3121Image(100));
    ASSERT_TRUE(image.Open(file.Path()));
    // Close resets every accessor to null or zero.
    image.Close();
    EXPECT_FALSE(image.IsOpen());
    EXPECT_EQ(image.App(), nullptr);
    EXPECT_EQ(image.KeyBlock(), nullptr);
    EXPECT_EQ(image.AppLength(), 0u);
    EXPECT_EQ(image.FileSize(), 0u);
}

TEST(Yc3121Packet, CrcCheckValueAndPacketLayout)
{
    const char* check = "123456789";
    // 0x29B1 is the standard CRC-16/CCITT-FALSE check value for "123456789".
    EXPECT_EQ(Crc16CcittFalse(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);

    const uint8_t payload[] = {0x01, 0x02, 0x03};
    // The layout is tag, step, little-endian length of the payload plus 2 (here 5), the payload,
    // then the CRC of all preceding bytes, low byte first.
    std::vector<uint8_t> packet = Yc3121BuildPacket(0x55, 0x04, payload, sizeof payload);
    ASSERT_EQ(packet.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 7),
              (std::vector<uint8_t>{0x55, 0x04, 0x05, 0x00, 0x01, 0x02, 0x03}));
    const uint16_t crc = Crc16CcittFalse(packet.data(), 7);
    EXPECT_EQ(packet[7], crc & 0xFF);
    EXPECT_EQ(packet[8], crc >> 8);

    std::vector<uint8_t> big(65536);
    // A payload of 65536 bytes yields an empty packet. 65535 bytes still builds, adding 6 bytes of
    // framing.
    EXPECT_TRUE(Yc3121BuildPacket(0x55, 0x04, big.data(), big.size()).empty());
    EXPECT_EQ(Yc3121BuildPacket(0x55, 0x04, big.data(), 65535).size(), 65541u);
}

} // namespace
