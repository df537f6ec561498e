/*
 * Pulls an identifier out of a signed firmware file. After checking the signature tag and the
 * firmware type byte, it reads backwards from the 456-byte signature block: first an "IMG:0001"
 * marker, then the two-byte big-endian length in front of it, then the TLV block in front of that.
 * It returns the hex of the block's first tag-1 value, and every failed check returns an empty
 * string.
 */
#include "package/firmwareid.h"

#include "common/fileio.h"
#include "common/textutil.h"
#include "common/uniquefd.h"
#include "package/fileclassify.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr size_t kImageMarkerSize = 8;  // "IMG:0001"
constexpr size_t kLengthSize = 2;

bool ReadExactly(int fd, uint64_t offset, void* buffer, size_t size)
{
    return PreadFully(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

} // namespace

std::string FindTlvTagOneHex(const std::vector<uint8_t>& block)
{
    size_t pos = 0;
    const size_t end = block.size();
    while (pos < end) {
        // Tag: one byte, or with its five low bits set, continued up to the first byte with
        // bit 7 clear; four bytes at most.
        uint32_t tag = block[pos++];
        // Only a single byte 0x01 can match tag 1, because a multi-byte tag starts with all five
        // low bits set. Example: 1F 81 01 gives 0x1F8101.
        if ((tag & 0x1F) == 0x1F) {
            size_t tagBytes = 1;
            for (;;) {
                if (pos >= end || ++tagBytes > 4)
                    return {};
                uint8_t b = block[pos++];
                tag = (tag << 8) | b;
                if ((b & 0x80) == 0)
                    break;
            }
        }
        // Length: one byte below 0x80, or 0x80 + n followed by n big-endian bytes (n <= 4).
        if (pos >= end)
            return {};
        uint64_t length = block[pos++];
        // A length byte of 0x80 + n with n above 4 is refused. A byte of 0x80 itself means n = 0
        // and a length of 0.
        if (length > 0x84)
            return {};
        if (length >= 0x80) {
            size_t n = static_cast<size_t>(length - 0x80);
            if (end - pos < n)
                return {};
            length = 0;
            for (size_t i = 0; i < n; ++i)
                length = (length << 8) | block[pos++];
        }
        if (end - pos < length)
            return {};
        // Example: 01 02 AB CD gives tag 1 with length 2 and returns the hex of AB CD. A malformed
        // entry before any tag 1 ends the search with an empty result.
        if (tag == 1)
            return BytesToHex(block.data() + pos, static_cast<size_t>(length));
        pos += static_cast<size_t>(length);
    }
    return {};
}

std::string ReadFirmwareIdentifier(const std::string& path)
{
    // O_NONBLOCK keeps open from waiting on a FIFO or device, which the S_ISREG check then
    // rejects.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size <= kSignatureBlockSize)
        return {};
    uint8_t info[kSignatureInfoSize];
    if (!ReadExactly(fd.Get(), size - kSignatureInfoSize, info, sizeof info))
        return {};
    const uint8_t* signature = info + kSignatureInfoSize - 8;
    if (std::memcmp(signature, "SIG:0001", 8) != 0 && std::memcmp(signature, "SIG:0002", 8) != 0)
        return {};
    if (info[0] != SIGNED_FIRMWARE)
        return {};

    uint64_t before = size - kSignatureBlockSize;  // bytes in front of the signature block
    if (before < kImageMarkerSize + kLengthSize)
        return {};
    uint8_t marker[kImageMarkerSize + kLengthSize];
    // Example: size 1000 gives before 544 and lengthOffset 534, so the length bytes sit at 534-535
    // and the marker at 536-543. A length of 16 then puts the block at 518-533.
    uint64_t lengthOffset = before - kImageMarkerSize - kLengthSize;
    if (!ReadExactly(fd.Get(), lengthOffset, marker, sizeof marker) ||
        std::memcmp(marker + kLengthSize, "IMG:0001", kImageMarkerSize) != 0)
        return {};
    size_t blockLength = static_cast<size_t>(marker[0] << 8 | marker[1]);
    if (blockLength > lengthOffset)
        return {};
    std::vector<uint8_t> block(blockLength);
    if (!ReadExactly(fd.Get(), lengthOffset - blockLength, block.data(), blockLength))
        return {};
    return FindTlvTagOneHex(block);
}
