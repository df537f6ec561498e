#pragma once
#include "common/sha256.h"
#include "package/packagecontent.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Byte layout of a download package (".pkg"). Integers are 32-bit little-endian unless noted.
//
//   0   23  magic "TORVIN_DOWNLOAD_PACKAGE" (no NUL)
//   23   4  TotalSize: length of the whole file
//   27   1  Flags: 0x80 = delete all applications before downloading
//   28   1  reserved
//   29   2  Version, big-endian: 0 ... 3
//   31  16  reserved
//   47  32  Digest: SHA-256 of the file with this field zeroed, followed by the two Version
//           bytes once more when Version is not 0
//   79      body: firmware record; start logos (Version >= 1; a count first when >= 3);
//           configuration record (Version >= 2); user blocks to the end of the file
//
// Bytes 23 ... 78 are "the header".
inline constexpr char kPackageMagic[] = "TORVIN_DOWNLOAD_PACKAGE";
inline constexpr size_t kPackageMagicSize = 23;
inline constexpr size_t kPackageHeaderSize = 56;
inline constexpr size_t kPackageBodyOffset = kPackageMagicSize + kPackageHeaderSize;
inline constexpr uint8_t kPackageFlagDeleteAllApps = 0x80;
inline constexpr uint16_t kPackageNewestVersion = 3;
inline constexpr size_t kPackageMaxNameSize = 2047;

// The header (file offsets 23 ... 78) with typed access.
struct PackageHeader {
    std::array<uint8_t, kPackageHeaderSize> bytes{};

    uint32_t TotalSize() const;
    void SetTotalSize(uint32_t size);
    uint8_t Flags() const { return bytes[4]; }
    void SetFlags(uint8_t flags) { bytes[4] = flags; }
    uint16_t Version() const { return static_cast<uint16_t>(bytes[6] << 8 | bytes[7]); }
    void SetVersion(uint16_t version);
    Sha256Digest Digest() const;
    void SetDigest(const Sha256Digest& digest);
};

// The lowest version that holds the content: 3 for several start logos, 2 with a configuration
// file, 1 for exactly one start logo, else 0.
uint16_t ChoosePackageVersion(const PackageContent& content);

// Starts a package digest: the magic and the header with its Digest field zeroed.
void BeginPackageDigest(Sha256& sha, const PackageHeader& header);

// Ends a package digest: the Version bytes once more for versions other than 0.
Sha256Digest FinishPackageDigest(Sha256& sha, const PackageHeader& header);

// Reads the magic and header from offset 0 of fd; false on a short read or a foreign magic.
bool ReadPackageHeader(int fd, PackageHeader& header);

// Fills in TotalSize and Digest of a freshly written package file (fd open for reading and
// writing) and returns the digest. The file position is left where it was.
bool SealPackage(int fd, Sha256Digest& digest);
