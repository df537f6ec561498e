/*
 * Packs and reads four-byte integers in command bytes: little-endian append and read, plus a
 * big-endian read. Each reader needs at least four readable bytes at p.
 */
#pragma once
// Integer packing for command requests and answers.
#include <cstdint>
#include <vector>

inline void AppendLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t ReadLe32(const uint8_t* p)
{
    // Bytes 01 02 03 04 read as 0x04030201 here and as 0x01020304 with ReadBe32.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t ReadBe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
