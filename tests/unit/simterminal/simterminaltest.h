#pragma once
// Helpers for driving SimTerminal with request bytes: the terminal is the real component, the
// tests only build requests the way the tool does and read the answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "simterminal.h"

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Sha1(const Bytes& data);
std::string HexOf(const Bytes& data);
Bytes Compress(const Bytes& data);
// Deterministic content that compresses well (text-like) or not at all (noise).
Bytes TextContent(size_t size);
Bytes NoiseContent(size_t size, uint32_t seed);

Bytes BeginFileRequest(uint8_t kind, const std::string& name, uint32_t size, const Bytes& sha1);
Bytes BlockRequest(uint32_t offset, const Bytes& data, bool compress);
Bytes PathRequest(uint8_t code, const std::string& path);

// One entry of a listing answer.
struct ENTRY {
    uint8_t type;
    std::string name;
};
// Parses one 0xF2 frame; fails the test when it is malformed.
std::vector<ENTRY> ParseListingFrame(const Bytes& frame);

class SimTerminalTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Applies options as "--name value" pairs; fails the test when one is refused.
    void Options(const std::vector<std::pair<std::string, std::string>>& options);
    SIM_REPLY Send(const Bytes& request, bool isSerial = true);
    // The single answer frame of a request.
    Bytes Answer(const Bytes& request, bool isSerial = true);
    // Sends 0xF4 and then the blocks of the file (block size 8192); returns the last status.
    uint8_t Download(uint8_t kind, const std::string& name, const Bytes& content,
                     bool compress = false, SIM_REPLY* lastReply = nullptr);
    std::vector<ENTRY> List(const std::string& path);

    SimTerminal terminal;
    std::filesystem::path tempDir;
};
