#pragma once
// The terminal link's frame as the board reads and writes it, written from the link's
// description and kept apart from the tool's code, so that a fault in the tool's framing shows
// as a refused frame instead of being mirrored:
//   0 start 0xA5 | 1 format 0x01 | 2 sequence (16-bit LE) | 4 type | 5 reserved 0 |
//   6 data length (32-bit LE) | 10 data CRC | 12 header CRC over bytes 0..11 | data
// CRC-16/ARC: reflected polynomial 0xA001, initial 0, no final XOR ("123456789" gives 0xBB3D).
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kBoardHeaderSize = 14;
inline constexpr uint8_t kBoardFrameStart = 0xA5;
inline constexpr uint8_t kBoardToolType = 0x80;

uint16_t BoardCrc16(const uint8_t* data, size_t length);

struct BOARD_FRAME {
    uint16_t sequence = 0;
    uint8_t type = 0;
    std::string data;
};

enum class BoardTake { Frame, NeedMore, NotAFrame };
// Reads a frame at the front of bytes (which starts with 0xA5). NotAFrame when the format byte
// or the header CRC is wrong; Frame with *used set to the frame's size otherwise, once it is
// whole. *dataCrcOk tells whether the data matched the data CRC.
BoardTake TakeBoardFrame(const std::string& bytes, BOARD_FRAME& frame, size_t* used, bool* dataCrcOk);

// An answer frame of the board.
std::string BoardFrame(uint16_t sequence, uint8_t type, const std::string& data);
