#pragma once
// The barcode template device (enabled with --barcode-device): it answers the serial-number
// query (0xA6, "<sn>..</sn>") and keeps templates sent with the template commands.
//
//   0xB0  announces a content (type 0 layout, 1 parameter set; name, size, Base64 SHA-256) and
//         answers the pack size the device takes (--barcode-pack-size)
//   0xB1  Base64 packs of that content; the last one (pack_mark 1) must complete it with the
//         announced size and digest, else status 7; the content is then stored under its name
//   0xB2  "<temp_names>a|b|</temp_names>", every stored name with a trailing "|"
//   0xB3  announces the parameter set of a name ("<file_size>..</file_size><hash>..</hash>")
//   0xB4  serves that parameter set in Base64 packs at the asked offsets
//   0xB5  keeps the merchant keys (cert_id, public_key, private_key)
//   0xB6  returns a merchant public key (type 0) or certificate (type 1) made for this device
//
// Templates live as long as the simulator, across conversations, like a device's flash.
// Templates can be given at start with --barcode-template NAME=FILE (a parameter set).
// A --text-answer given for one of these commands replaces this device's answer.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TERMINAL_OPTIONS;

class BarcodeCommands {
public:
    explicit BarcodeCommands(const TERMINAL_OPTIONS& options);

    // Whether this device answers the command (the device is enabled and no text answer was
    // configured for it).
    bool Handles(uint8_t code) const;

    std::vector<std::vector<uint8_t>> Handle(uint8_t code, const uint8_t* params, size_t length,
                                             nlohmann::json& decoded);

    // A new conversation: a half-received content is dropped.
    void Reset();

private:
    struct STORED_TEMPLATE {
        std::string layout;
        std::string params;
    };
    struct PENDING_CONTENT {
        bool active = false;
        char type = '0';
        std::string name;
        uint64_t size = 0;
        std::string hash;
        std::string data;
    };

    uint8_t BeginDownload(const std::string& text, std::string& answer, nlohmann::json& decoded);
    uint8_t DownloadPack(const std::string& text, nlohmann::json& decoded);
    std::string TemplateNames() const;
    uint8_t BeginUpload(const std::string& text, std::string& answer, nlohmann::json& decoded);
    std::string UploadPack(const std::string& text, nlohmann::json& decoded) const;
    uint8_t ExportKey(const std::string& text, std::string& answer, nlohmann::json& decoded) const;

    const TERMINAL_OPTIONS& options_;
    std::map<std::string, STORED_TEMPLATE> templates_;
    bool loaded_ = false;
    PENDING_CONTENT pending_;
    std::string upload_;   // parameter set announced with 0xB3
    std::string certId_;   // keys received with 0xB5
};
