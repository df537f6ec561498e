#pragma once
#include <cstddef>
#include <cstdint>

// CRC-16/ARC (reflected polynomial 0xA001, initial value from the caller, no final XOR).
// Crc16(0, "123456789", 9) == 0xBB3D.
uint16_t Crc16(uint16_t seed, const uint8_t* data, size_t length);
