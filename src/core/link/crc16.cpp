/*
 * Computes the reflected CRC-16 with polynomial 0xA001 one byte at a time through a 256-entry
 * table built at compile time. Passing one call's result as the next seed continues a running CRC
 * over data split into pieces.
 */
#include "link/crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = MakeTable();
static_assert(kTable[1] == 0xC0C1 && kTable[2] == 0xC181 && kTable[3] == 0x0140);

} // namespace

uint16_t Crc16(uint16_t seed, const uint8_t* data, size_t length)
{
    uint16_t crc = seed;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>(kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
