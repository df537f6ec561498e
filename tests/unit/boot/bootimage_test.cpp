// The boot image rules: where the configuration block sits, what the description says, and
// which files are refused with which message.
#include "bootrig.h"

#include "boot/usbbootimage.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace bootrig;

struct IMAGE_CASE {
    const char* name;
    IMAGE_LAYOUT layout;
    bool ok;
    const char* text;   // description, or the error with %s for the path
    uint32_t mpuLength;
    bool adcCheck;
};

const IMAGE_CASE kCases[] = {
    {"PlainBoot", {}, true, "有BOOT程序", 0, false},
    {"Sig2NoMpu", {.signature = "SIG:0002"}, true, "有BOOT程序, 有签名", 0, false},
    {"Sig1WithMpu", {.signature = "SIG:0001", .mpu = true}, true, "有BOOT程序, 有MPU文件, 有签名", 4096, false},
    {"UnsignedMpu", {.mpu = true}, true, "有BOOT程序, 有MPU文件", 4096, false},
    {"AdcKernel", {.address = 0x1000000, .tag = ":CCORE-SP-BIN-CONF-INFO"}, true, "KERNEL程序, 有电压采样", 0, true},
    {"SmallKernel", {.codeSize = 100, .address = 0x500000, .bootMark = false}, true, "KERNEL程序", 0, false},
    {"BootWithoutMark", {.bootMark = false}, false, "bin文件非法，未找到boot内容![%s]", 0, false},
    {"BootTooShortForMark", {.codeSize = 300}, false, "bin文件非法，未找到boot内容![%s]", 0, false},
    {"KernelWithMpu", {.address = 0x500000, .mpu = true}, false, "不支持带MPU数据的kernel文件![%s]", 0, false},
    {"UnknownTag", {.tag = ":CFOO-BIN-CONF-INFO"}, false, "非法bin文件![%s]", 0, false},
    {"LoadAddressZero", {.address = 0}, false, "非法bin文件![%s]", 0, false},
};

class BootImageRules : public ::testing::TestWithParam<IMAGE_CASE> {
protected:
    TempHome home;
};

TEST_P(BootImageRules, DescriptionOrRefusal)
{
    const IMAGE_CASE& c = GetParam();
    const std::string path = home.File(std::string(c.name) + ".bin");
    const std::vector<uint8_t> bytes = MakeImage(c.layout);
    WriteBytes(path, bytes);
    BootImage image;
    BOOT_IMAGE_ANALYSIS result = LoadBootImage(path, image);
    ASSERT_EQ(result.ok, c.ok) << result.text;
    if (c.ok) {
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(image.path, path);
        EXPECT_EQ(image.size, bytes.size());
        EXPECT_EQ(image.mpuLength, c.mpuLength);
        EXPECT_EQ(image.adcCheck, c.adcCheck);
        EXPECT_EQ(image.loadAddress, c.layout.address);
        EXPECT_EQ(image.data, bytes);
        EXPECT_EQ(image.CodeLength(), bytes.size() - c.mpuLength);
    } else {
        char expected[512];
        std::snprintf(expected, sizeof expected, c.text, path.c_str());
        EXPECT_EQ(result.text, expected);
        EXPECT_FALSE(image.Loaded());
        EXPECT_TRUE(image.path.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootImageRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The signature tag at the end names a block that does not fit: the file is refused; a tag
// whose block is the wrong size leaves the configuration block where no tag is found.
TEST(BootImageTail, SignatureBlockOfWrongSize)
{
    BOOT_IMAGE_TAIL tail;
    // 1176-byte block named, file only 1176 + 32 bytes long: nothing left for the code.
    std::vector<uint8_t> exact = MakeImage({.codeSize = 0, .signature = "SIG:0002", .bootMark = false});
    ASSERT_EQ(exact.size(), 1176u + 32u);
    EXPECT_FALSE(AnalyseBootImageTail(exact.data(), exact.size(), tail));
    // One more byte of code and it is accepted.
    std::vector<uint8_t> longer = MakeImage({.codeSize = 1, .signature = "SIG:0002", .bootMark = false});
    EXPECT_TRUE(AnalyseBootImageTail(longer.data(), longer.size(), tail));
    EXPECT_TRUE(tail.isSigned);
    // A 456-byte block whose tag says SIG:0002 (1176): the block is looked for in the wrong place.
    std::vector<uint8_t> wrong = MakeImage({.codeSize = 2000, .signature = "SIG:0001"});
    std::memcpy(wrong.data() + wrong.size() - 8, "SIG:0002", 8);
    EXPECT_FALSE(AnalyseBootImageTail(wrong.data(), wrong.size(), tail));
    // The same for a signed image with an MPU block behind it.
    std::vector<uint8_t> mpu = MakeImage({.codeSize = 100, .signature = "SIG:0002", .mpu = true});
    std::vector<uint8_t> cut(mpu.begin() + 100 + 32 - 1, mpu.end());   // block too long for the file
    EXPECT_FALSE(AnalyseBootImageTail(cut.data(), cut.size(), tail));
}

TEST(BootImageTail, ShortFilesAndFallbackToTheLastBlock)
{
    BOOT_IMAGE_TAIL tail;
    std::vector<uint8_t> tiny(31, '1');
    EXPECT_FALSE(AnalyseBootImageTail(tiny.data(), tiny.size(), tail));
    // An unsigned file of 4296 bytes or more is taken to end with an MPU block; when no tag
    // sits before it the last 32 bytes are read instead and the MPU length falls to 0.
    std::vector<uint8_t> big = MakeImage({.codeSize = 5000, .address = 0x600000});
    ASSERT_TRUE(AnalyseBootImageTail(big.data(), big.size(), tail));
    EXPECT_EQ(tail.mpuLength, 0u);
    EXPECT_EQ(tail.loadAddress, 0x600000u);
    EXPECT_FALSE(tail.isSigned);
}

TEST(BootImageFile, MissingFileAndPublishedBlocks)
{
    TempHome home;
    BootImage image;
    EXPECT_EQ(LoadBootImage(home.File("none.bin"), image).text, "打开文件失败！");
    const std::vector<uint8_t> bytes = MakeImage({.codeSize = 3000, .mpu = true});
    WriteBytes(home.File("mpu.bin"), bytes);
    ASSERT_TRUE(LoadBootImage(home.File("mpu.bin"), image).ok);
    EXPECT_EQ(image.CodeLength(), 3000u + 32u);
    EXPECT_EQ(image.MpuBlock()[0], 0xA0);
    EXPECT_EQ(image.MpuBlock() + 4096, image.data.data() + image.data.size());
}

} // namespace
