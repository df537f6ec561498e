/*
 * Builds the synthetic boot images and files that the boot tests load, and holds the state they
 * share with the simulated library. MakeImage lays out code, a 32-byte configuration block, an
 * optional signature block and an optional 4096-byte MPU block, in that order. SimState hands the
 * simulator its script through the environment for its own lifetime. RecordingReporter collects
 * progress and statuses under a mutex, for the tests to read afterwards.
 */
#include "bootrig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bootrig {

std::vector<uint8_t> MakeImage(const IMAGE_LAYOUT& layout)
{
    std::vector<uint8_t> image(layout.codeSize);
    // The filler, i*7+3 cut to a byte, is not uniform, so a CRC depends on where a block starts.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    // The mark goes at bytes 260 to 263, and only when the code has room for it.
    if (layout.bootMark && image.size() >= 264)
        std::memcpy(image.data() + 260, "BOOT", 4);
    uint8_t config[32] = {};
    // The address is written as decimal text of at most 8 digits: 0x1000000 gives "16777216".
    const std::string digits = std::to_string(layout.address);
    std::memcpy(config, digits.data(), std::min<size_t>(8, digits.size()));
    std::memcpy(config + 8, layout.tag, std::min<size_t>(23, std::strlen(layout.tag)));
    image.insert(image.end(), config, config + 32);
    if (layout.signature) {
        // Any signature other than SIG:0002 gets the 456-byte block. Its tag fills the block's
        // last 8 bytes.
        const size_t length = std::strcmp(layout.signature, "SIG:0002") == 0 ? 1176 : 456;
        std::vector<uint8_t> signature(length, 0x5A);
        std::memcpy(signature.data() + length - 8, layout.signature, 8);
        image.insert(image.end(), signature.begin(), signature.end());
    }
    if (layout.mpu)
        for (int i = 0; i < 4096; ++i)
            image.push_back(static_cast<uint8_t>(0xA0 + i % 13));
    return image;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::stringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void WriteKeyFiles(const std::string& home)
{
    WriteBytes(home + "/usbboot_key1.bin", std::vector<uint8_t>(256, 0x11));
    WriteBytes(home + "/usbboot_key2.bin", std::vector<uint8_t>(256, 0x22));
}

// Clears settings left by earlier tests, so only the new state reaches the simulator.
SimState::SimState(const std::string& state)
{
    unsetenv("BOOTSIM_SCRIPT");
    unsetenv("BOOTSIM_MISSING_SLOT");
    setenv("BOOTSIM_STATE", state.c_str(), 1);
}

SimState::~SimState()
{
    unsetenv("BOOTSIM_STATE");
}

void RecordingReporter::Progress(int percent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    percents.push_back(percent);
}

void RecordingReporter::Status(const BOOT_ROW_STATUS& status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statuses.push_back(status);
}

std::vector<std::string> RecordingReporter::Texts() const
{
    std::vector<std::string> texts;
    for (const auto& status : statuses)
        texts.push_back(status.text);
    return texts;
}

} // namespace bootrig
