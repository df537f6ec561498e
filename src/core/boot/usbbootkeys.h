#pragma once
// The two key values the device checks before it accepts an image (CheckKey). They are not
// built into the tool: each is a file of exactly 256 bytes provisioned with the library and
// named in the settings ([USB] KeyFile1, KeyFile2).
#include "boot/usbbootabi.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr uint32_t kBootKeyLength = 256;

class BootKeys {
public:
    // Reads both files; false with the message naming the bad file when one is missing or not
    // 256 bytes long.
    bool Load(const std::string& file1, const std::string& file2, std::string& error);
    bool Loaded() const { return loaded_; }
    // The record handed to CheckKey; valid while this object lives.
    const BootKeyRecord* Record() const { return loaded_ ? &record_ : nullptr; }

private:
    std::array<uint8_t, kBootKeyLength> key1_{};
    std::array<uint8_t, kBootKeyLength> key2_{};
    BootKeyRecord record_{};
    bool loaded_ = false;
};
