#pragma once
// The directory listing (0xF2) and delete (0xF3) answers.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

class TerminalFileSystem;
struct TERMINAL_OPTIONS;

using ANSWER_FRAMES = std::vector<std::vector<uint8_t>>;

// Entries are packed up to frameSize bytes per frame (at least one entry per frame); every
// frame but the last carries status 4.
ANSWER_FRAMES ListingFrames(const TerminalFileSystem& fileSystem, const uint8_t* params,
                            size_t length, uint32_t frameSize, nlohmann::json& decoded);

// Deletes and answers: status 0 at once, or status 0xFF followed by 0xF6 progress frames
// (0x80 + percent for 0 % … 100 %, then 0x00 for done).
ANSWER_FRAMES DeleteFrames(TerminalFileSystem& fileSystem, const uint8_t* params, size_t length,
                           const TERMINAL_OPTIONS& options, nlohmann::json& decoded);
