#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), no line breaks.
#include <cstdint>
#include <string>
#include <vector>

std::string Base64Encode(const uint8_t* data, size_t length);

// Decodes text; false (out empty) unless text is a whole number of 4-character groups of the
// standard alphabet with "=" only as padding at the end.
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out);

// Base64Decode of a text that may be broken into lines (MIME and PEM bodies, as terminals send
// keys and certificates): CR and LF are dropped first; any other stray character still fails.
bool Base64DecodeLines(const std::string& text, std::vector<uint8_t>& out);
