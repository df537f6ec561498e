#pragma once
// Texts from the wire for the JSON transcript. Terminal names may be in a legacy code page
// (GB18030); JSON needs UTF-8, so invalid bytes are written as \xNN instead of being dropped.
#include <cstdint>
#include <string>

// The text itself when it is valid UTF-8, else the valid parts with every other byte as \xNN.
std::string JsonText(const std::string& bytes);
// Lower-case hexadecimal of the bytes.
std::string HexText(const uint8_t* data, size_t length);
