#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Upper-case hexadecimal of bytes, without separators.
std::string TranscriptHex(const uint8_t* data, size_t length);
// "0xF0" style text of one byte.
std::string TranscriptByte(uint8_t value);
// SHA-1 of the bytes as lower-case hexadecimal.
std::string TranscriptSha1(const uint8_t* data, size_t length);
