#pragma once
// The text commands (0xA0..0xAB, 0xB0..0xB6, 0xC0): the request text is recorded and the
// answer is the status plus the text configured for that command, if any; without one, the
// key-parameter query (0xA9) reports the terminal's model, serial number and APPID. Two commands carry
// a document in Base64 packs: 0xB1 uploads one to the terminal (reassembled here and recorded
// when its last pack arrives) and 0xB4 downloads one (served from the configured text).
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TERMINAL_OPTIONS;

class TextCommands {
public:
    explicit TextCommands(const TERMINAL_OPTIONS& options);

    static bool IsTextCommand(uint8_t code);
    // Commands the tool sends without waiting for an answer.
    static bool IsSendOnly(uint8_t code);

    // The answer frames (none for send-only commands).
    std::vector<std::vector<uint8_t>> Handle(uint8_t code, const uint8_t* params, size_t length,
                                             nlohmann::json& decoded);
    // A new conversation: a half-uploaded document is dropped.
    void Reset();

private:
    const std::string* ConfiguredAnswer(uint8_t code) const;
    // Places one pack of an uploaded document; false for a malformed or oversized pack.
    bool UploadPack(const std::string& text, nlohmann::json& decoded);
    std::string DownloadPack(const std::string& text, nlohmann::json& decoded) const;
    // The key parameters of the payment application: model, serial number and the APPID it
    // holds.
    std::string AppKeyParams() const;

    const TERMINAL_OPTIONS& options_;
    std::string upload_;
};

// The characters between the first "<tag>" and the first following "</tag>"; empty when the
// pair is missing.
std::string TagValue(const std::string& text, const std::string& tag);
bool Base64Decode(const std::string& text, std::string& bytes);
std::string Base64Encode(const std::string& bytes);
