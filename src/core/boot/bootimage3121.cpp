#include "boot/bootimage3121.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t kKeyHeader[kYc3121HeaderSize] = {0xAA, 0x01, 0x1D, 0x01, 0x00, 0x00};
constexpr uint8_t kAppInfoHeader[kYc3121HeaderSize] = {0xAA, 0x02, 0x10, 0x01, 0x00, 0x00};
constexpr size_t kAppInfoOffset = kYc3121HeaderSize + kYc3121KeyBlockSize;    // 291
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
    if (!data || size < kYc3121AppOffset)
        return false;
    if (std::memcmp(data, kKeyHeader, sizeof kKeyHeader) != 0 ||
        std::memcmp(data + kAppInfoOffset, kAppInfoHeader, sizeof kAppInfoHeader) != 0)
        return false;
    const uint8_t* appHeader = data + kAppHeaderOffset;
    if (appHeader[0] != 0xAA || appHeader[1] != 0x03)
        return false;
    const uint32_t length = ReadLe32(appHeader + 2);
    if (size - kYc3121AppOffset != length)
        return false;
    const uint8_t* info = data + kAppInfoOffset + kYc3121HeaderSize;
    return ReadLe32(info + kAppLengthInInfo) == length;
}

bool CBootImage3121::Open(const std::string& path)
{
    Close();
    m_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_file < 0)
        return false;
    struct stat st {};
    if (fstat(m_file, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < kYc3121AppOffset) {
        Close();
        return false;
    }
    m_fileSize = static_cast<size_t>(st.st_size);
    m_view = mmap(nullptr, m_fileSize, PROT_READ, MAP_PRIVATE, m_file, 0);
    if (m_view == MAP_FAILED) {
        m_view = nullptr;
        Close();
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(m_view);
    if (!IsValidImage(data, m_fileSize)) {
        Close();
        return false;
    }
    m_keyBlock = data + kYc3121HeaderSize;
    m_appInfo = data + kAppInfoOffset + kYc3121HeaderSize;
    m_app = data + kYc3121AppOffset;
    m_appLength = static_cast<uint32_t>(m_fileSize - kYc3121AppOffset);
    return true;
}

void CBootImage3121::Close()
{
    if (m_view)
        munmap(m_view, m_fileSize);
    if (m_file >= 0)
        close(m_file);
    m_file = -1;
    m_view = nullptr;
    m_fileSize = 0;
    m_keyBlock = m_appInfo = m_app = nullptr;
    m_appLength = 0;
}
