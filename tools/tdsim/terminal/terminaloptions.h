#pragma once
// The simulated terminal's settings, taken from tdsim's command line.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A terminal status answered instead of the command's normal answer.
struct STATUS_INJECTION {
    uint8_t command = 0;
    uint8_t status = 0;
    uint32_t occurrence = 0;  // 0: every request of that command; n: only the n-th of a conversation
};

enum class DELETE_PROGRESS { ALL_ONLY, ALWAYS, NEVER };

struct TERMINAL_OPTIONS {
    // Machine information (0xF1). Values are not cut to the protocol's limits, so over-long
    // ones can be used to exercise the tool's checks.
    std::string model = "TDSIM-1";
    std::string serialNumber = "SIM00000001";
    std::string mac = "00:1A:2B:3C:4D:5E";
    uint32_t cid = 0;
    std::string sbootVersion = "SBOOT 1.0.0";
    std::string kernelVersion = "KERNEL 1.0.0";
    uint32_t freeSpaceKiB = 65536;

    // Configuration entries (0xFB) after the ones derived from the machine information.
    std::vector<std::pair<std::string, std::string>> config;

    // Identity writes: MAC values are kept (and read back) in lower case; the security query
    // answers without transport and authentication keys (no CUP/UMS support).
    bool lowerCaseMacs = false;
    bool noTransportKey = false;
    bool bareSecurityText = false;   // 0xA0 answered without the enclosing POS element

    // The APPID the terminal's payment application holds (0xA9 answer); empty: none yet.
    std::string appId;

    std::vector<STATUS_INJECTION> statuses;
    std::vector<std::pair<uint8_t, std::string>> textAnswers;

    std::string storeDirectory;  // empty: received files are not written anywhere

    // Handshake (0xF0).
    uint32_t blockSize = 8192;
    bool timeZoneValid = true;
    int timeZoneHours = 8;       // UTC offset of the terminal's clock
    bool compression = true;
    uint32_t handshakeLength = 10;

    uint32_t maxBaud = 921600;

    // User file system.
    std::string fsPreset = "standard";
    std::vector<std::pair<std::string, uint32_t>> fsFiles;
    uint32_t listFrameSize = 1024;

    // Delete (0xF3).
    DELETE_PROGRESS deleteProgress = DELETE_PROGRESS::ALL_ONLY;
    uint32_t deleteSteps = 2;
    uint32_t deleteStepMs = 100;

    // Barcode template device (0xA6 serial number, template commands 0xB0..0xB6).
    bool barcodeDevice = false;
    uint32_t barcodePackSize = 7985;   // pack_size answered by 0xB0
    std::vector<std::pair<std::string, std::string>> barcodeTemplates;  // name, parameter file

    // The code page of the device's texts: GB18030 unless --code-page UTF-8.
    bool utf8Device = false;
};

// Applies one option ("--model" or "model"). Returns false with an error text when the value
// is invalid, and false with an empty error text when the option is not a terminal option.
bool ApplyTerminalOption(TERMINAL_OPTIONS& options, const std::string& name,
                         const std::string& value, std::string& error);
bool TerminalOptionTakesValue(const std::string& name);
std::string TerminalOptionsHelp();

// A command code in hexadecimal: "0xF4" or "F4".
bool ParseCommandByte(const std::string& text, uint8_t& value);
