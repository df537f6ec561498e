/*
 * Encodes and checks the 14-byte frame header and assembles whole frames. Encoding writes the data
 * CRC before the header CRC, because the header CRC at bytes 12..13 covers bytes 0..11, which
 * include the data CRC. Decoding checks the start byte, the format byte and the header CRC. The
 * data CRC is left for the receiver to compare once the data has arrived.
 */
#include "link/framecodec.h"

#include "link/crc16.h"

#include <cstring>

namespace {

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

void EncodeFrameHeader(uint8_t header[kFrameHeaderSize], uint16_t sequence, uint8_t type,
                       const uint8_t* data, uint32_t length)
{
    // Clears the reserved byte 5, which the header CRC also covers.
    std::memset(header, 0, kFrameHeaderSize);
    header[0] = kFrameStart;
    header[1] = kFrameFormat;
    PutLe16(header + 2, sequence);
    header[4] = type;
    PutLe32(header + 6, length);
    PutLe16(header + 10, Crc16(0, data, length));
    PutLe16(header + 12, Crc16(0, header, 12));
}

bool DecodeFrameHeader(const uint8_t header[kFrameHeaderSize], FRAME_HEADER& out)
{
    if (header[0] != kFrameStart || header[1] != kFrameFormat)
        return false;
    if (Crc16(0, header, 12) != GetLe16(header + 12))
        return false;
    out.sequence = GetLe16(header + 2);
    out.type = header[4];
    out.length = GetLe32(header + 6);
    out.dataCrc = GetLe16(header + 10);
    return true;
}

// A zero length gives a bare 14-byte header whose data CRC is the seed 0, since no bytes are fed
// to Crc16.
std::vector<uint8_t> BuildFrame(uint16_t sequence, uint8_t type, const uint8_t* data,
                                uint32_t length)
{
    std::vector<uint8_t> frame(kFrameHeaderSize + length);
    EncodeFrameHeader(frame.data(), sequence, type, data, length);
    // memcpy is skipped for zero length, where data may be null.
    if (length)
        std::memcpy(frame.data() + kFrameHeaderSize, data, length);
    return frame;
}
