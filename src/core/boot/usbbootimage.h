#pragma once
// The USB boot image: one ".bin" file held in memory and shared (read only) by every device
// row. Its layout is read from the end of the file:
//
//   code | configuration block (32) | signature block (optional) | MPU block (optional, 4096)
//
// The configuration block holds the load address as decimal ASCII digits (bytes 0-7) and a
// NUL-terminated tag (bytes 8-31); the tag ":CCORE-SP-BIN-CONF-INFO" asks for voltage
// sampling. A signature block is 456 bytes when it ends with "SIG:0001" and 1176 bytes when it
// ends with "SIG:0002". The load address 0x400000 marks a boot image, which carries "BOOT" at
// offset 260; any other address marks a kernel image, which may not carry an MPU block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kBootLoadAddress = 0x400000;
inline constexpr uint32_t kMpuBlockLength = 4096;
inline constexpr uint32_t kMpuFlashAddress = 0x47F000;
inline constexpr uint32_t kMpuVerifyLength = 3584;
inline constexpr uint32_t kBootConfigBlockLength = 32;
inline constexpr uint32_t kSignatureLengthSig1 = 456;
inline constexpr uint32_t kSignatureLengthSig2 = 1176;

struct BootImage {
    std::string path;
    std::vector<uint8_t> data;
    uint32_t size = 0;
    uint32_t mpuLength = 0;
    uint32_t loadAddress = kBootLoadAddress;
    bool adcCheck = false;

    bool Loaded() const { return !data.empty() && size > 0; }
    bool IsBoot() const { return loadAddress == kBootLoadAddress; }
    // Everything before the MPU block: code, configuration and signature blocks.
    uint32_t CodeLength() const { return size - mpuLength; }
    const uint8_t* MpuBlock() const { return data.data() + CodeLength(); }
};

// What the end of a file says about it.
struct BOOT_IMAGE_TAIL {
    uint32_t mpuLength = 0;
    bool isSigned = false;
    bool adcCheck = false;
    uint32_t loadAddress = 0;
};

// Locates and reads the configuration block; false when the file is rejected (too short, a
// signature block that does not fit, no tag, load address 0).
bool AnalyseBootImageTail(const uint8_t* data, size_t size, BOOT_IMAGE_TAIL& tail);

struct BOOT_IMAGE_ANALYSIS {
    bool ok = false;
    // The description ("有BOOT程序, 有MPU文件, 有签名") or the error text.
    std::string text;
};

// Reads and checks the file. On success image holds it; on failure image is reset (no data,
// empty path) and text says why.
BOOT_IMAGE_ANALYSIS LoadBootImage(const std::string& path, BootImage& image);
