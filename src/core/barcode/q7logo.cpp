#include "barcode/q7logo.h"

#include "commands/base64.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER: 16-bit width and height
constexpr uint32_t kInfoHeaderMinSize = 40;

uint32_t ReadLe(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

bool ReadBitmapSize(const std::string& path, int32_t& width, int32_t& height)
{
    std::ifstream in(path, std::ios::binary);
    uint8_t header[kFileHeaderSize + kInfoHeaderMinSize] = {};
    if (!in.read(reinterpret_cast<char*>(header), kFileHeaderSize + kCoreHeaderSize))
        return false;
    in.read(reinterpret_cast<char*>(header) + kFileHeaderSize + kCoreHeaderSize, kInfoHeaderMinSize - kCoreHeaderSize);
    const size_t got = kFileHeaderSize + kCoreHeaderSize + size_t(in.gcount());
    if (header[0] != 'B' || header[1] != 'M')
        return false;
    const uint8_t* info = header + kFileHeaderSize;
    const uint32_t infoSize = ReadLe(info, 4);
    if (infoSize == kCoreHeaderSize) {
        width = int32_t(ReadLe(info + 4, 2));
        height = int32_t(ReadLe(info + 6, 2));
    } else if (infoSize >= kInfoHeaderMinSize && got >= kFileHeaderSize + kInfoHeaderMinSize) {
        width = int32_t(ReadLe(info + 4, 4));
        height = int32_t(ReadLe(info + 8, 4));
        if (height < 0)
            height = -height;
    } else {
        return false;
    }
    return width > 0 && height > 0;
}

std::string Q7LogoProblem(const std::string& path)
{
    using enum StringId;
    int32_t width = 0, height = 0;
    if (!ReadBitmapSize(path, width, height))
        return StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), path.c_str());
    if (width > kQ7LogoMaxWidth || height > kQ7LogoMaxHeight)
        return StrPrintf(LoadStr(S_BMP_SIZE_DIFF_FMT), kQ7LogoMaxWidth, kQ7LogoMaxHeight, path.c_str());
    return {};
}

bool Q7LogoBase64(const std::string& path, std::string& base64)
{
    std::vector<uint8_t> bytes;
    base64.clear();
    if (!ReadWholeFile(path, bytes))
        return false;
    base64 = Base64Encode(bytes.data(), bytes.size());
    return true;
}
