#pragma once
// Small control commands: clock (0xF9), bit rate (0xF7), end of conversation (0xFA), terminal
// random (0xFD) and the authorised identity and maintenance blocks (0xFC, 0xFE).
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

struct TERMINAL_OPTIONS;

// The clock text "YYYYMMDDHHmmss" and its NUL; status 2 when it is not a valid date and time.
std::vector<uint8_t> ClockAnswer(const uint8_t* params, size_t length, nlohmann::json& decoded);

// The bit rate the terminal will use for a request: the requested one when it is a standard
// rate not above maxBaud, else 115200. answeredBaud is 0 for a malformed request.
std::vector<uint8_t> BaudAnswer(const uint8_t* params, size_t length, uint32_t maxBaud,
                                uint32_t& answeredBaud, nlohmann::json& decoded);

// The action byte of 0xFA (0 when absent).
uint8_t EndConversationAction(const uint8_t* params, size_t length, nlohmann::json& decoded);

std::vector<uint8_t> RandomAnswer(nlohmann::json& decoded);

// 0xFC and 0xFE: the block is recorded and accepted.
std::vector<uint8_t> BlockAnswer(uint8_t code, const uint8_t* params, size_t length,
                                 nlohmann::json& decoded);
