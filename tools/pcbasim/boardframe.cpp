/*
 * Encodes and decodes the board link's frames: a 14-byte little-endian header with its own CRC,
 * followed by data covered by a second CRC, both computed by BoardCrc16. TakeBoardFrame reads one
 * frame from the front of a receive buffer, and BoardFrame builds an answer.
 */
#include "boardframe.h"

namespace {

// Reads width bytes at offset at as a little-endian number: 0x34 0x12 gives 0x1234. The caller
// keeps at + width inside bytes.
uint32_t Le(const std::string& bytes, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void PutLe(std::string& out, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint16_t Crc(const std::string& bytes, size_t from, size_t length)
{
    return BoardCrc16(reinterpret_cast<const uint8_t*>(bytes.data()) + from, length);
}

} // namespace

uint16_t BoardCrc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

BoardTake TakeBoardFrame(const std::string& bytes, BOARD_FRAME& frame, size_t* used, bool* dataCrcOk)
{
    if (bytes.size() < kBoardHeaderSize)
        return BoardTake::NeedMore;
    // The start byte and the header CRC are checked before the length is used, so a corrupt length
    // never makes the reader wait for data that will not come.
    if (static_cast<uint8_t>(bytes[0]) != kBoardFrameStart || bytes[1] != 0x01 ||
        Crc(bytes, 0, 12) != Le(bytes, 12, 2))
        return BoardTake::NotAFrame;
    const uint32_t length = Le(bytes, 6, 4);
    if (bytes.size() < kBoardHeaderSize + length)
        return BoardTake::NeedMore;
    // frame, *used and *dataCrcOk are set only when Frame is returned.
    frame.sequence = static_cast<uint16_t>(Le(bytes, 2, 2));
    frame.type = static_cast<uint8_t>(bytes[4]);
    frame.data = bytes.substr(kBoardHeaderSize, length);
    *used = kBoardHeaderSize + length;
    *dataCrcOk = Crc(bytes, kBoardHeaderSize, length) == Le(bytes, 10, 2);
    return BoardTake::Frame;
}

std::string BoardFrame(uint16_t sequence, uint8_t type, const std::string& data)
{
    std::string frame;
    frame += static_cast<char>(kBoardFrameStart);
    frame += static_cast<char>(0x01);
    PutLe(frame, sequence, 2);
    frame += static_cast<char>(type);
    frame += '\0';
    PutLe(frame, static_cast<uint32_t>(data.size()), 4);
    // The data CRC goes in before the header CRC, because the header CRC covers bytes 10 and 11,
    // which hold it.
    PutLe(frame, Crc(data, 0, data.size()), 2);
    PutLe(frame, Crc(frame, 0, 12), 2);
    return frame + data;
}
