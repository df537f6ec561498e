#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The firmware identifier of a signed firmware image: the value of the first element with
// tag 1 in the image-information block (BER-TLV elements of length L, then L as two big-endian
// bytes, then "IMG:0001", directly before the 456-byte signature block), as uppercase
// hexadecimal. Empty when the file is no such image or the block is malformed.
std::string ReadFirmwareIdentifier(const std::string& path);

// Walks BER-TLV elements and returns the value of the first element with tag 1 as uppercase
// hexadecimal; empty when there is none or an element is malformed or runs past the end.
std::string FindTlvTagOneHex(const std::vector<uint8_t>& block);
