/*
 * Loads a signed YC3121 image into one owned buffer and checks its three-block layout before
 * exposing pointers into it. Open reads the whole file plus one spare byte, closes the descriptor,
 * validates the bytes through IsValidImage, and only then sets the block pointers and the
 * application length. Every failure goes through Close, so the object then holds nothing. The
 * pointers alias m_bytes and stay valid only until the next Open or Close.
 */
#include "boot/bootimage3121.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t kKeyHeader[kYc3121HeaderSize] = {0xAA, 0x01, 0x1D, 0x01, 0x00, 0x00};
constexpr uint8_t kAppInfoHeader[kYc3121HeaderSize] = {0xAA, 0x02, 0x10, 0x01, 0x00, 0x00};
// 6 + 285 = 291: the application information header follows the key block directly.
constexpr size_t kAppInfoOffset = kYc3121HeaderSize + kYc3121KeyBlockSize;    // 291
// 291 + 6 + 272 = 569, so the application data begins at 575, which matches kYc3121AppOffset.
constexpr size_t kAppHeaderOffset = kAppInfoOffset + kYc3121HeaderSize + kYc3121AppInfoSize; // 569
constexpr size_t kAppLengthInInfo = 8;

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

CBootImage3121::~CBootImage3121()
{
    Close();
}

bool CBootImage3121::IsValidImage(const uint8_t* data, size_t size)
{
    // A file shorter than 575 bytes cannot hold the three headers; this check also keeps every
    // read below inside the buffer.
    if (!data || size < kYc3121AppOffset)
        return false;
    if (std::memcmp(data, kKeyHeader, sizeof kKeyHeader) != 0 ||
        std::memcmp(data + kAppInfoOffset, kAppInfoHeader, sizeof kAppInfoHeader) != 0)
        return false;
    const uint8_t* appHeader = data + kAppHeaderOffset;
    if (appHeader[0] != 0xAA || appHeader[1] != 0x03)
        return false;
    const uint32_t length = ReadLe32(appHeader + 2);
    // The length in the application header must equal exactly the bytes after offset 575; for
    // example, a 1575-byte file needs a length of 1000.
    if (size - kYc3121AppOffset != length)
        return false;
    const uint8_t* info = data + kAppInfoOffset + kYc3121HeaderSize;
    // The application length in bytes 8..11 of the information block must agree with the header as
    // well.
    return ReadLe32(info + kAppLengthInInfo) == length;
}

bool CBootImage3121::Open(const std::string& path)
{
    Close();
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat st {};
    bool ok = fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kYc3121AppOffset) &&
              static_cast<uint64_t>(st.st_size) <= kYc3121MaxImageSize;
    if (ok) {
        // One byte more than the size: a file that grew since fstat is noticed, not cut.
        m_bytes.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (got < m_bytes.size()) {
            const ssize_t n = read(file, m_bytes.data() + got, m_bytes.size() - got);
            // An interrupted read is retried. End of file (0) or any other error ends the loop.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // got equals the fstat size only when the file ended exactly there. A file that grew fills
        // the spare byte and fails; a file that shrank falls short.
        ok = got == static_cast<size_t>(st.st_size);
        m_bytes.resize(got);
    }
    close(file);
    // Validation runs on the bytes actually read, not on the size fstat reported.
    if (!ok || !IsValidImage(m_bytes.data(), m_bytes.size())) {
        Close();
        return false;
    }
    const uint8_t* data = m_bytes.data();
    m_keyBlock = data + kYc3121HeaderSize;
    m_appInfo = data + kAppInfoOffset + kYc3121HeaderSize;
    m_app = data + kYc3121AppOffset;
    // This fits 32 bits because the file size is capped at kYc3121MaxImageSize.
    m_appLength = static_cast<uint32_t>(m_bytes.size() - kYc3121AppOffset);
    return true;
}

void CBootImage3121::Close()
{
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_keyBlock = m_appInfo = m_app = nullptr;
    m_appLength = 0;
}
