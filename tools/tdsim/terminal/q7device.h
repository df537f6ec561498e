#pragma once
// The simulated Q7 barcode device: with --q7 the terminal answers the query (0xA6) with its
// serial number and font size and takes the element texts of the setting command (0xA5):
// every element is recorded in the transcript, the values received so far are kept, and a
// text carrying a merchant number without key material ("user-id") is answered with the
// merchant certificate ("export-public-cert", Base64) the device made for it.
#include <cstdint>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TERMINAL_OPTIONS;

struct Q7_DEVICE_OPTIONS {
    bool enabled = false;
    int32_t fontWidth = 128;
    int32_t fontHeight = 16;
    bool certificate = true;  // false: a merchant number is answered without a certificate
    bool certificateLines = false;  // the certificate's Base64 in MIME lines
};

// "--q7", "--q7-font WxH", "--q7-no-cert", "--q7-cert-lines". False with an empty error when the option is not
// one of these; false with an error text for a bad value.
bool ApplyQ7Option(Q7_DEVICE_OPTIONS& options, const std::string& name, const std::string& value,
                   std::string& error);
bool IsQ7Option(const std::string& name);
bool Q7OptionTakesValue(const std::string& name);
std::string Q7OptionsHelp();

// The certificate the simulated device returns for a merchant number (also used by tests to
// check the filed certificate).
std::string Q7SimCertificate(const std::string& serialNumber, const std::string& merchantId);

class Q7Device {
public:
    Q7Device(const TERMINAL_OPTIONS& terminal, const Q7_DEVICE_OPTIONS& options)
        : terminal_(terminal), options_(options)
    {
    }

    static bool Handles(uint8_t code) { return code == 0xA5 || code == 0xA6; }
    std::vector<uint8_t> Handle(uint8_t code, const uint8_t* params, size_t length, nlohmann::json& decoded);

private:
    std::vector<uint8_t> Query(const std::string& text, nlohmann::json& decoded) const;
    std::vector<uint8_t> Settings(const std::string& text, nlohmann::json& decoded);

    const TERMINAL_OPTIONS& terminal_;
    const Q7_DEVICE_OPTIONS& options_;
};
