#pragma once
// The terminal's maintenance commands: the card-produced maintenance block (0xFE, first card
// generation) and the server-signed maintenance texts (0xA2 PED unlock, 0xA3 password clear,
// 0xA4 CAPK clear, 0xA8 file-system format, second generation).
//
// Like the identity commands, the simulator cannot check the issuer's or the server's
// signatures. It checks what a terminal can: a 0xFE block must carry the random number that
// 0xFD handed out last, a maintenance text must carry a SIG and, inside POS, the RAND of the
// last security query (0xA0). Otherwise the answer is status 9 (no rights). Each random number
// authorises one operation. The operation carried out is recorded in the transcript.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class IdentityCommands;

class MaintenanceCommands {
public:
    explicit MaintenanceCommands(IdentityCommands& identity) : identity_(identity) {}

    static bool IsSignedMaintenance(uint8_t code);

    std::vector<uint8_t> CardBlock(const uint8_t* params, size_t length, nlohmann::json& decoded);
    std::vector<uint8_t> SignedText(uint8_t code, const uint8_t* params, size_t length,
                                    nlohmann::json& decoded);

private:
    IdentityCommands& identity_;
};

// The operation name of a card maintenance index (1..4) or a signed command code; empty when
// unknown.
std::string MaintenanceOperationName(uint8_t indexOrCode);
