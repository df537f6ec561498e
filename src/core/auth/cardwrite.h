#pragma once
// The first-generation card write command: the card signs the settings that go to a terminal
// (identity write, maintenance commands). The card's 26-byte prefix belongs to the card issuer
// and is forwarded as it is. Runs with the card lock held.
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct CARD_WRITE_FIELDS {
    std::array<uint8_t, 8> random{};  // the terminal's random number
    std::string model;
    std::string custom;
    std::string serial;
    std::string mac1;
    std::string bmac;
    uint8_t setCid = 0;
    std::string mac2;
};

// The setting block: SHA-1 of the setting data, its length (2 bytes, big-endian), the data.
// False when a field is longer than its one-byte length allows.
bool BuildCardSettingBlock(const CARD_WRITE_FIELDS& fields, std::vector<uint8_t>& block);

// Runs the card write command and fills output with the card's 26-byte prefix followed by the
// whole setting block. capacity is the caller's buffer size. On success a counted card loses
// one use (owner.CardUsesChanged). On failure error holds the text for an error box.
bool CardWriteCommand(AuthCard& card, AuthOwner& owner, const CARD_WRITE_FIELDS& fields,
                      std::vector<uint8_t>& output, size_t capacity, std::string& error);

// The card write exchange on an already built block (the steps after the block is made).
bool CardWriteBlock(AuthCard& card, const std::vector<uint8_t>& block, std::vector<uint8_t>& output,
                    size_t capacity, std::string& error);
