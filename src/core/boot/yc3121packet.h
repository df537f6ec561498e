#pragma once
// The YC3121 boot loader's packets, in both directions (multi-byte values little-endian):
// type (0x55 from the tool, 0xAA from the chip), step, length = payload length + 2, payload,
// then a CRC-16/CCITT-FALSE over everything before it.
#include "link/commlink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t kYc3121ToolType = 0x55;
inline constexpr uint8_t kYc3121ChipType = 0xAA;

enum : uint8_t {
    kYc3121StepHandshake = 0x01,
    kYc3121StepKey = 0x02,
    kYc3121StepAppInfo = 0x03,
    kYc3121StepAppData = 0x04,
    kYc3121StepVerify = 0x05,
};

// The chip's one-byte answer to the key, information and data steps.
enum : uint8_t {
    kYc3121Accepted = 0,
    kYc3121SendAgain = 4,
};

inline constexpr size_t kYc3121MaxPayload = 65535;

struct YC3121_PACKET {
    uint8_t type = 0;
    uint8_t step = 0;
    std::vector<uint8_t> payload;
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
uint16_t Crc16CcittFalse(const uint8_t* data, size_t length);

// The packet's bytes; empty when the payload is above 65535 bytes.
std::vector<uint8_t> Yc3121BuildPacket(uint8_t type, uint8_t step, const uint8_t* payload,
                                       size_t length);

// Purges the port's buffers and writes one tool packet in one piece; false when the payload
// is too long or the write falls short.
bool Yc3121SendPacket(int32_t port, uint8_t step, const uint8_t* payload, size_t length);

// Receives one packet within timeoutMs from the call: bytes before a 0xAA are dropped; the
// length must be above 1 with length - 2 not above capacity; the CRC must match. Fails at
// once when stop is set (stop may be null).
bool Yc3121ReceivePacket(int32_t port, int timeoutMs, size_t capacity, const StopFlag* stop,
                         YC3121_PACKET& packet);
