#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Longest signature that an answer may carry, in bytes after decoding.
constexpr size_t kMesSignatureMaxBytes = 500;

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string MesBase64Encode(const unsigned char* data, size_t length);

// Decodes a signature text: CR and LF are skipped; any other character outside the alphabet,
// misplaced padding, a length that is not a whole number of 4-character groups, or a result
// above kMesSignatureMaxBytes bytes fails.
bool MesBase64DecodeSignature(const std::string& text, std::vector<unsigned char>& out);
