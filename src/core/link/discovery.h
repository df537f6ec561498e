#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Discovery of network terminals: a UDP request to the broadcast address of every local
// IPv4 interface, answered by each terminal with its name and TCP port.

constexpr uint16_t kDiscoveryPort = 13000;
constexpr size_t kDiscoveryRequestSize = 50;
constexpr size_t kDiscoveryLongAnswerSize = 48;
constexpr size_t kDiscoveryShortAnswerSize = 33;
constexpr uint32_t kDiscoveryLongMarker = 48;
constexpr size_t kDiscoveryLongNameSize = 20;
constexpr size_t kDiscoveryShortNameSize = 9;
constexpr size_t kDiscoveryIdentSize = 20;

// Settings that restrict discovery to the named interfaces (comma-separated, empty = all).
constexpr const char* kDiscoverySection = "Communication";
constexpr const char* kDiscoveryInterfacesKey = "DiscoveryInterfaces";

// Chinese text of the bind-failure message resource (S_UDP_BIND_FAILED), used when the
// caller passes no text of its own.
constexpr const char* kUdpBindFailedDefaultText = "绑定UDP失败";

// One terminal found by discovery.
struct POS {
    std::string address; // dotted IPv4 address the answer came from
    int32_t port = 0;    // TCP port announced by the terminal
    std::string name;    // terminal name, may be empty
};

// Text of a terminal's list entry: the address alone, or "name [address]".
std::string PosDisplayText(const POS& pos);

// Name and port of a discovery answer (long 48-byte form with marker 48, or short 33-byte
// form); nothing for any other answer. The address is left empty.
std::optional<POS> ParseDiscoveryAnswer(const uint8_t* data, size_t length);

// The long form of an answer: marker 48, name NUL-padded to 20 bytes, the 20-byte
// identification field, the port. Also used by the terminal simulator.
std::vector<uint8_t> BuildDiscoveryLongAnswer(const std::string& name, int32_t port,
                                              const uint8_t* ident = nullptr);
// The short form: name in 9 bytes (cut or NUL-padded), identification field, port.
std::vector<uint8_t> BuildDiscoveryShortAnswer(const std::string& name, int32_t port,
                                               const uint8_t* ident = nullptr);

// "eth0, wlan0" -> {"eth0", "wlan0"}; blanks around names and empty items are dropped.
std::vector<std::string> ParseInterfaceList(const std::string& text);

struct DISCOVERY_OPTIONS {
    std::vector<std::string> interfaces; // interface names to use; empty = every interface
    std::string bindFailedText = kUdpBindFailedDefaultText; // S_UDP_BIND_FAILED
};

// Broadcasts the request on the chosen interfaces and collects the answers: found gets one
// entry per answering address, in answer order. Returns the bind-failure text, one
// "<text>[<address>:13000], errcode:<errno>\n" line per interface whose socket could not be
// bound (empty when none). Blocks for at least about 1.05 s when any interface is used.
std::string SearchTerminals(std::vector<POS>& found, const DISCOVERY_OPTIONS& options);

// The same, with the interface list read from the settings file
// (Communication/DiscoveryInterfaces).
std::string SearchTerminals(std::vector<POS>& found,
                            const std::string& bindFailedText = kUdpBindFailedDefaultText);
