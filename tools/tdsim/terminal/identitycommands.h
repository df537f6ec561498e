#pragma once
// The terminal's identity commands: random (0xFD), the card-authorised identity block (0xFC),
// the security-information query (0xA0) and the server-signed settings (0xA1). Written values
// change the terminal's own machine information and configuration entries, so the tool's
// read-back (0xF1, 0xFB) sees them as it would on a real terminal.
//
// The simulator cannot check the card issuer's or the server's signatures; it checks what it
// can: the block's SHA-1 and length, and that the block or the POS text carries the random
// number this terminal handed out last (status 9, no rights, otherwise). A 0xFC block too short
// to hold a setting block is recorded and accepted without effect, so the command can be
// exercised with any bytes.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TERMINAL_OPTIONS;

class IdentityCommands {
public:
    explicit IdentityCommands(TERMINAL_OPTIONS& options) : options_(options) {}

    std::vector<uint8_t> Random(nlohmann::json& decoded);
    std::vector<uint8_t> CardBlock(const uint8_t* params, size_t length, nlohmann::json& decoded);
    std::vector<uint8_t> SecurityQuery(const uint8_t* params, size_t length, nlohmann::json& decoded);
    std::vector<uint8_t> SignedSettings(const uint8_t* params, size_t length, nlohmann::json& decoded);
    // A new conversation: the random numbers handed out are forgotten.
    void Reset();

    // The random numbers handed out last (0xFD, and RAND of 0xA0), for the maintenance
    // commands, which use them up like an identity write does.
    const std::vector<uint8_t>& HandedOutRandom() const { return random_; }
    const std::string& HandedOutSecurityRandom() const { return securityRandom_; }
    void ForgetRandoms() { Reset(); }

private:
    void Store(const std::string& key, const std::string& value);
    std::string Value(const std::string& key) const;

    TERMINAL_OPTIONS& options_;
    std::vector<uint8_t> random_;      // last 0xFD answer
    std::string securityRandom_;       // RAND of the last 0xA0 answer
};

// Sets one configuration value: TYPE, SN, MAC and CID change the machine information, other
// keys the configuration entries (letter case of the key ignored).
void SetTerminalValue(TERMINAL_OPTIONS& options, const std::string& key, const std::string& value);
