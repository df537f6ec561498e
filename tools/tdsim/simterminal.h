#pragma once
// The simulated terminal's command side: it turns one request (the data block of a received
// frame) into the answers a terminal would send. The transport side (pty/TCP server, framing,
// fault injection, line-rate emulation, transcript) lives in the other tdsim files and only
// talks to the terminal through this class.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct SIM_REPLY {
    // Answer data blocks, sent in order as separate frames (progress and listing commands send
    // several; send-only commands none).
    std::vector<std::vector<uint8_t>> frames;
    // Pause before each frame after the first, in milliseconds (progress frames).
    uint32_t gapMs = 0;
    // When non-zero: switch the line to this bit rate after the answer has been sent.
    uint32_t switchBaud = 0;
    // The conversation ended (0xFA); action 0 none, 1 power off, 2 restart.
    bool conversationEnded = false;
    uint8_t endAction = 0;
    // Decoded parameters of the request, merged into the transcript entry.
    nlohmann::json decoded = nlohmann::json::object();
};

class SimTerminal {
public:
    SimTerminal();
    ~SimTerminal();

    // Command-line options of the terminal side ("--model", "--sn", "--status", "--store" ...).
    // Returns false when the option is not one of the terminal's.
    bool AcceptOption(const std::string& name, const std::string& value);
    // Help lines for the options above.
    static std::string OptionsHelp();
    // Whether an option takes a value (for the command-line parser).
    static bool OptionTakesValue(const std::string& name);

    // A new conversation begins (new TCP connection, or the handshake on a pty).
    void BeginConversation();
    // One request in, the reply out. isSerial tells whether the link is a serial line.
    SIM_REPLY Handle(const uint8_t* data, size_t length, bool isSerial);

private:
    struct State;
    State* state_;
};
