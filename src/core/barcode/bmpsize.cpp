/*
 * Reads a bitmap's width and height from its first bytes and checks them against a limit. Only the
 * 14-byte file header and at most 40 bytes of info header are read. The info header's own size
 * field selects either the 12-byte core layout with 16-bit fields or the layout of 40 bytes or
 * more with 32-bit fields.
 */
#include "barcode/bmpsize.h"

#include "common/strings.h"
#include "common/textutil.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12;   // OS/2 1.x: 16-bit width and height
constexpr size_t kInfoHeaderSize = 40;   // BITMAPINFOHEADER and its successors

int32_t Little32(const unsigned char* p)
{
    // Little-endian: the bytes 28 00 00 00 give 40.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int Little16(const unsigned char* p)
{
    return p[0] | p[1] << 8;
}

} // namespace

bool ReadBmpSize(const std::string& path, int& width, int& height)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[kFileHeaderSize + kInfoHeaderSize] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const std::streamsize got = in.gcount();
    // Needs at least the file header and a core header, plus the "BM" signature. Bytes a short
    // file does not supply stay zero.
    if (got < static_cast<std::streamsize>(kFileHeaderSize + kCoreHeaderSize) || header[0] != 'B' || header[1] != 'M')
        return false;
    const int32_t infoSize = Little32(header + kFileHeaderSize);
    const unsigned char* info = header + kFileHeaderSize;
    if (infoSize == static_cast<int32_t>(kCoreHeaderSize)) {
        width = Little16(info + 4);
        height = Little16(info + 6);
    } else if (infoSize >= static_cast<int32_t>(kInfoHeaderSize) &&
               got >= static_cast<std::streamsize>(kFileHeaderSize + kInfoHeaderSize)) {
        width = Little32(info + 4);
        // The sign of the height only gives the row order; its magnitude is the size, so -100
        // gives 100.
        height = std::abs(Little32(info + 8));
    } else {
        return false;
    }
    // A zero or negative width or height counts as not a bitmap.
    return width > 0 && height > 0;
}

bool CheckBmpFits(const std::string& path, int maxWidth, int maxHeight, std::string& error)
{
    int width = 0;
    int height = 0;
    if (!ReadBmpSize(path, width, height)) {
        error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), path.c_str());
        return false;
    }
    // Either dimension over its limit fails, and both limits appear in the message.
    if (width > maxWidth || height > maxHeight) {
        error = StrPrintf(LoadStr(StringId::S_BMP_SIZE_DIFF_FMT), maxWidth, maxHeight, path.c_str());
        return false;
    }
    return true;
}
