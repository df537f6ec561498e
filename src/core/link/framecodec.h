#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The 14-byte frame header shared by both ends of the link (little-endian fields):
//   0 start 0xA5 | 1 format 0x01 | 2 sequence(16) | 4 type | 5 reserved | 6 length(32)
//   10 data CRC | 12 header CRC over bytes 0..11
constexpr size_t kFrameHeaderSize = 14;
constexpr uint8_t kFrameStart = 0xA5;
constexpr uint8_t kFrameFormat = 0x01;
constexpr uint8_t kFrameTypeRequest = 0x80;
constexpr uint8_t kFrameTypeNegative = 0x81;

struct FRAME_HEADER {
    uint16_t sequence = 0;
    uint8_t type = 0;
    uint32_t length = 0;
    uint16_t dataCrc = 0;
};

// Fills the 14 header bytes for a frame carrying data[0..length).
void EncodeFrameHeader(uint8_t header[kFrameHeaderSize], uint16_t sequence, uint8_t type,
                       const uint8_t* data, uint32_t length);

// Checks start byte, format byte and header CRC; on success fills out.
bool DecodeFrameHeader(const uint8_t header[kFrameHeaderSize], FRAME_HEADER& out);

// A whole frame (header + data) in one buffer, for tools and tests.
std::vector<uint8_t> BuildFrame(uint16_t sequence, uint8_t type, const uint8_t* data,
                                uint32_t length);
