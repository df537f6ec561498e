#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text routines shared by the whole program.

// printf into a std::string.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bytes as uppercase hexadecimal, two digits per byte, no separators.
std::string BytesToHex(const uint8_t* data, size_t size);
std::string BytesToHex(const std::vector<uint8_t>& data);

// Even length and only the digits 0-9, a-f, A-F (the empty text qualifies).
bool IsHexText(std::string_view text);

// Hexadecimal text to bytes. Refused (false) when the text is not hexadecimal or the buffer
// holds fewer than text.size() / 2 bytes; on success *written (when given) is the byte count.
bool HexToBytes(std::string_view text, uint8_t* buffer, size_t bufferSize, size_t* written = nullptr);
bool HexToBytes(std::string_view text, std::vector<uint8_t>& out);

// A non-empty run of the digits 0-9.
bool IsDecimalText(std::string_view text);

// The text without any space, carriage return or line feed.
std::string RemoveBlanks(std::string_view text);

// The text without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string TrimBlanks(std::string_view text);
std::string TrimRightBlanks(std::string_view text);

// ASCII case conversion and comparison; other bytes are left as they are.
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
