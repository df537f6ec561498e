#pragma once
// CBootImage3121: a signed YC3121 image (".sig"), read whole into memory when opened, so that
// a file rewritten or cut short during a download cannot change or fault what is sent. Three blocks follow each other, each behind a 6-byte header (0xAA, block
// number, data length as 32-bit little-endian): the key block (285 bytes), the application
// information (272 bytes, whose bytes 8..11 hold the application length) and the application.
// Every worker thread reads the one copy; it stays unchanged until Close.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kYc3121KeyBlockSize = 285;
inline constexpr uint32_t kYc3121AppInfoSize = 272;
inline constexpr uint32_t kYc3121HeaderSize = 6;
inline constexpr uint32_t kYc3121AppOffset = 575;
// Far above any chip's flash: a larger file is refused before it is read.
inline constexpr uint64_t kYc3121MaxImageSize = uint64_t{64} << 20;

class CBootImage3121 {
public:
    CBootImage3121() = default;
    ~CBootImage3121();
    CBootImage3121(const CBootImage3121&) = delete;
    CBootImage3121& operator=(const CBootImage3121&) = delete;

    // Reads the file and checks its layout; false (and nothing held) when it cannot be read or
    // is not a valid image. A held image is closed first.
    bool Open(const std::string& path);
    // Drops the bytes and resets every field.
    void Close();

    bool IsOpen() const { return !m_bytes.empty(); }
    const uint8_t* KeyBlock() const { return m_keyBlock; }
    const uint8_t* AppInfo() const { return m_appInfo; }
    const uint8_t* App() const { return m_app; }
    uint32_t AppLength() const { return m_appLength; }
    size_t FileSize() const { return m_bytes.size(); }

    // The layout rules on a whole file's bytes: true when they make a valid image.
    static bool IsValidImage(const uint8_t* data, size_t size);

private:
    std::vector<uint8_t> m_bytes;
    const uint8_t* m_keyBlock = nullptr;
    const uint8_t* m_appInfo = nullptr;
    const uint8_t* m_app = nullptr;
    uint32_t m_appLength = 0;
};
