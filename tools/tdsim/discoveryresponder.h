#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The terminal side of UDP discovery: listens on the discovery port and answers every
// 50-byte request with the terminal's name and TCP port.

enum class DiscoveryAnswerForm {
    Long,  // 48 bytes: marker 48, 20-byte name, 20-byte field, port
    Short, // 33 bytes: 9-byte name, 20-byte field, port
    Bad40, // 40 bytes of a form no tool accepts, for tests
};

struct DiscoveryResponderOptions {
    // Address of the interface to answer on; "0.0.0.0" answers on every interface.
    std::string bindAddress = "0.0.0.0";
    uint16_t port = 13000;
    std::string name = "TDSIM";
    int32_t tcpPort = 5000;    // the announced TCP port
    DiscoveryAnswerForm form = DiscoveryAnswerForm::Long;
    int repeat = 1;            // answers sent per request
    int replyDelayMs = 0;      // pause before answering
    // Called once the socket is bound, before the first request is read.
    std::function<void()> onReady;
    // Called for every request answered, with the sender's address and port.
    std::function<void(const std::string& address, uint16_t port)> onRequest;
};

// "long", "short" or "bad40"; false for anything else.
bool ParseDiscoveryAnswerForm(const std::string& text, DiscoveryAnswerForm& form);

// Answers requests until stop is set (checked at least every 100 ms). Returns 0 after a
// stop, -1 when the socket cannot be set up (error text in errorText when given).
int RunDiscoveryResponder(const DiscoveryResponderOptions& o, const std::atomic<bool>& stop,
                          std::string* errorText = nullptr);
