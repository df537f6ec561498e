/*
 * Gives typed access to the package header and computes and writes the package digest.
 * ReadPackageFile and SealPackage share BeginPackageDigest and FinishPackageDigest, so both hash
 * the same bytes: the magic, the header with a zeroed Digest, the body, then the Version bytes
 * again when the version is not 0.
 */
#include "package/packageformat.h"

#include "common/fileio.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// 24 bytes into the header is file offset 47, where the Digest field starts.
constexpr size_t kDigestOffsetInHeader = 24;
constexpr size_t kSealPieceSize = 1 << 20;

} // namespace

// Little-endian at header bytes 0 to 3; for example, bytes 10 00 00 00 give 16.
uint32_t PackageHeader::TotalSize() const
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PackageHeader::SetTotalSize(uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(size >> (8 * i));
}

// Big-endian at header bytes 6 and 7, unlike the other integers; version 3 is stored as 00 03.
void PackageHeader::SetVersion(uint16_t version)
{
    bytes[6] = static_cast<uint8_t>(version >> 8);
    bytes[7] = static_cast<uint8_t>(version);
}

Sha256Digest PackageHeader::Digest() const
{
    Sha256Digest digest;
    std::memcpy(digest.data(), bytes.data() + kDigestOffsetInHeader, digest.size());
    return digest;
}

void PackageHeader::SetDigest(const Sha256Digest& digest)
{
    std::memcpy(bytes.data() + kDigestOffsetInHeader, digest.data(), digest.size());
}

// Checks run from highest need to lowest, so two logos with a configuration file give 3, and one
// logo with a configuration file gives 2.
uint16_t ChoosePackageVersion(const PackageContent& content)
{
    if (content.startLogos.size() > 1)
        return 3;
    if (content.configFile)
        return 2;
    if (content.startLogos.size() == 1)
        return 1;
    return 0;
}

void BeginPackageDigest(Sha256& sha, const PackageHeader& header)
{
    // A copy is zeroed, so the caller's header keeps its stored digest for comparison.
    PackageHeader zeroed = header;
    zeroed.SetDigest(Sha256Digest{});
    sha.Update(kPackageMagic, kPackageMagicSize);
    sha.Update(zeroed.bytes.data(), zeroed.bytes.size());
}

Sha256Digest FinishPackageDigest(Sha256& sha, const PackageHeader& header)
{
    if (header.Version() != 0)
        sha.Update(header.bytes.data() + 6, 2);
    return sha.Final();
}

bool ReadPackageHeader(int fd, PackageHeader& header)
{
    uint8_t start[kPackageBodyOffset];
    if (PreadFully(fd, start, sizeof start, 0) != static_cast<ssize_t>(sizeof start))
        return false;
    if (std::memcmp(start, kPackageMagic, kPackageMagicSize) != 0)
        return false;
    std::memcpy(header.bytes.data(), start + kPackageMagicSize, kPackageHeaderSize);
    return true;
}

bool SealPackage(int fd, Sha256Digest& digest)
{
    PackageHeader header;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !ReadPackageHeader(fd, header))
        return false;
    // TotalSize has 32 bits, so a file of 4 GiB or more cannot be sealed.
    uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length > UINT32_MAX)
        return false;
    // TotalSize is set before hashing because the digest covers it.
    header.SetTotalSize(static_cast<uint32_t>(length));

    Sha256 sha;
    BeginPackageDigest(sha, header);
    std::vector<uint8_t> piece(kSealPieceSize);
    // The body is hashed from offset 79 to the end; a short read fails the seal before anything is
    // written.
    for (uint64_t offset = kPackageBodyOffset; offset < length;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - offset));
        if (PreadFully(fd, piece.data(), want, offset) != static_cast<ssize_t>(want))
            return false;
        sha.Update(piece.data(), want);
        offset += want;
    }
    digest = FinishPackageDigest(sha, header);
    header.SetDigest(digest);
    // Only the 56 header bytes at offset 23 are rewritten; the magic and the body stay as written.
    return PwriteFully(fd, header.bytes.data(), header.bytes.size(), kPackageMagicSize);
}
