#pragma once
// The YC3121 boot loader's packet as the chip reads and writes it, written from the loader's
// description and kept apart from the tool's own code: a fault in either shows as a failed
// dialogue instead of being mirrored.
//
//   type (0x55 from the tool, 0xAA from the chip) | step | length = payload + 2 (16-bit LE) |
//   payload | CRC-16/CCITT-FALSE (16-bit LE) over everything before it
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t kSimToolType = 0x55;
inline constexpr uint8_t kSimChipType = 0xAA;

enum : uint8_t {
    kSimStepHandshake = 0x01,
    kSimStepKey = 0x02,
    kSimStepAppInfo = 0x03,
    kSimStepAppData = 0x04,
    kSimStepVerify = 0x05,
};

enum : uint8_t {
    kSimAccepted = 0,
    kSimRefused = 1,
    kSimSendAgain = 4,
};

// Polynomial 0x1021, initial value 0xFFFF, bits not reflected, no final XOR ("123456789" gives
// 0x29B1).
uint16_t SimCrc16(const uint8_t* data, size_t length);

// A chip packet.
std::vector<uint8_t> SimChipPacket(uint8_t step, const std::vector<uint8_t>& payload);
