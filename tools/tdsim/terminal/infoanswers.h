#pragma once
// Answers that describe the terminal: the handshake (0xF0), the machine information (0xF1)
// and the configuration entries (0xFB), all built from the options.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TERMINAL_OPTIONS;

// The time-zone byte of the handshake: hours from UTC in bits 0..6, bit 7 set for zones west
// of UTC (the bias, minutes added to local time to give UTC, is then positive).
uint8_t TimeZoneByte(int utcOffsetHours);

std::vector<uint8_t> HandshakeAnswer(const TERMINAL_OPTIONS& options);
std::vector<uint8_t> MachineInfoAnswer(const TERMINAL_OPTIONS& options, uint32_t freeKiB);
// TYPE, SN, MAC and CID from the machine information, then the --config entries; a
// --config entry for one of those keys (same letters, any case) replaces it in place.
std::vector<std::pair<std::string, std::string>> ConfigEntries(const TERMINAL_OPTIONS& options);
std::vector<uint8_t> ConfigAnswer(const TERMINAL_OPTIONS& options);
