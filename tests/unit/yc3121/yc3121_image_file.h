/*
 * Builds a YC3121 image in memory: a key block with its header, then a 272-byte information block
 * whose offset 8 holds the application length, then an application header repeating that length,
 * then the application bytes. The headers take 575 bytes in all. TempImageFile writes such bytes
 * to a temporary file named by process id and a counter, and deletes it when destroyed.
 */
#pragma once
// A YC3121 image of a given application length, and a temporary file holding bytes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

inline std::vector<uint8_t> MakeYc3121Image(uint32_t appLength)
{
    std::vector<uint8_t> b = {0xAA, 0x01, 0x1D, 0x01, 0x00, 0x00};
    for (int i = 0; i < 285; ++i)
        b.push_back(static_cast<uint8_t>(0x10 + i));
    // Little-endian 0x0110 is the 272-byte information length, just as 0x011D above is the
    // 285-byte key.
    b.insert(b.end(), {0xAA, 0x02, 0x10, 0x01, 0x00, 0x00});
    std::vector<uint8_t> info(272, 0xC3);
    for (int i = 0; i < 4; ++i)
        info[8 + i] = static_cast<uint8_t>(appLength >> (8 * i));
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), {0xAA, 0x03});
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(appLength >> (8 * i)));
    for (uint32_t i = 0; i < appLength; ++i)
        b.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
    return b;
}

class TempImageFile {
public:
    explicit TempImageFile(const std::vector<uint8_t>& bytes)
    {
        path_ = (std::filesystem::temp_directory_path() /
                 ("yc3121-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".sig"))
                    .string();
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempImageFile() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::string path_;
};
