/*
 * Finds network terminals by UDP broadcast, and encodes and decodes their answers. SearchTerminals
 * opens one socket per usable IPv4 interface address, bound to the discovery port. It sends the
 * host-name request to each interface's directed broadcast address, pauses, then polls all sockets
 * together. Each datagram is parsed as a long or short answer, and only the first answer per
 * source address is kept. Bind failures are gathered as text lines and returned; they do not stop
 * the search. The settings-based overload only builds the options.
 */
#include "link/discovery.h"

#include "common/settings.h"
#include "link/tcptransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pause between the last request and the start of the first answer window; together with the
// first window it gives the header's minimum block of about 1.05 s.
constexpr milliseconds kPauseAfterRequest{50};
constexpr milliseconds kFirstWindow{1000};
constexpr milliseconds kWindowAfterAnswer{300};

// Little-endian 32-bit read that does not depend on host byte order; WriteLE32 is its inverse.
uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Text of a fixed-width name field: up to the first NUL or the field's end.
std::string FieldText(const uint8_t* p, size_t width)
{
    // With no NUL in the field the whole width is taken, so a name that fills its 20-byte field is
    // still read whole.
    const void* nul = std::memchr(p, 0, width);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Shared layout of both answer forms: a zeroed buffer, the name cut to nameWidth (shorter names
// stay NUL-padded by the zero fill), the optional 20-byte ident right after the name field, and
// the port in the last four bytes. For the long form 4 + 20 + 20 = 44, so the port sits at 44..47.
// For the short form 0 + 9 + 20 = 29, so the port sits at 29..32, matching what
// ParseDiscoveryAnswer reads.
std::vector<uint8_t> BuildAnswer(size_t size, size_t nameOffset, size_t nameWidth,
                                 const std::string& name, int32_t port, const uint8_t* ident)
{
    std::vector<uint8_t> answer(size, 0);
    std::memcpy(answer.data() + nameOffset, name.data(), std::min(name.size(), nameWidth));
    if (ident)
        std::memcpy(answer.data() + nameOffset + nameWidth, ident, kDiscoveryIdentSize);
    WriteLE32(answer.data() + size - 4, static_cast<uint32_t>(port));
    return answer;
}

// One socket per interface address, bound to that address and the discovery port.
struct INTERFACE_SOCKET {
    int32_t socket;
    in_addr_t address;   // network order
    in_addr_t broadcast; // network order
};

// Dotted text of a network-order address, in the form UdpSendTo and the bind-failure line take.
std::string AddressText(in_addr_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{address};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

bool InterfaceWanted(const ifaddrs& ifa, const std::vector<std::string>& names)
{
    if (ifa.ifa_addr == nullptr || ifa.ifa_addr->sa_family != AF_INET ||
        ifa.ifa_netmask == nullptr)
        return false;
    // Loopback and point-to-point links have no broadcast address to send to.
    if ((ifa.ifa_flags & IFF_LOOPBACK) || !(ifa.ifa_flags & IFF_BROADCAST) ||
        !(ifa.ifa_flags & IFF_UP))
        return false;
    // A zero address is skipped, because binding it would give the wildcard address rather than
    // this interface.
    if (reinterpret_cast<const sockaddr_in*>(ifa.ifa_addr)->sin_addr.s_addr == 0)
        return false;
    if (names.empty())
        return true;
    // An address label such as "eth0:1" also matches its interface "eth0".
    std::string name = ifa.ifa_name ? ifa.ifa_name : "";
    // For "eth0:1" base is "eth0"; with no ':' find returns npos and substr keeps the whole name.
    std::string base = name.substr(0, name.find(':'));
    return std::find(names.begin(), names.end(), name) != names.end() ||
           std::find(names.begin(), names.end(), base) != names.end();
}

// Produces text "[address:13000], errcode:" followed by the errno value and a newline. A line
// longer than 511 characters is cut by snprintf.
std::string BindFailureLine(const std::string& text, in_addr_t address, int error)
{
    char line[512];
    std::snprintf(line, sizeof(line), "%s[%s:%u], errcode:%d\n", text.c_str(),
                  AddressText(address).c_str(), unsigned(kDiscoveryPort), error);
    return line;
}

// Opens and binds one socket per wanted interface address. A socket that cannot be bound
// is reported and still used: it sends from a port of the system's choosing.
std::vector<INTERFACE_SOCKET> OpenInterfaceSockets(const DISCOVERY_OPTIONS& options,
                                                   std::string& failures)
{
    std::vector<INTERFACE_SOCKET> sockets;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return sockets;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!InterfaceWanted(*ifa, options.interfaces))
            continue;
        in_addr_t address = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
        in_addr_t mask = reinterpret_cast<sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr;
        in_addr_t broadcast = (address & mask) | ~mask;
        if (broadcast == INADDR_BROADCAST)
            continue; // never flood the limited broadcast address
        // A socket that cannot be opened drops only this address; the loop goes on with the
        // remaining interfaces.
        int32_t s = UdpOpen();
        if (s < 0)
            continue;
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        // No SO_REUSEADDR: with it a second search (or another program) on this host binds
        // the same port and one of them silently never sees the answers; a port held by
        // another socket must show as a bind failure instead.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        local.sin_port = htons(kDiscoveryPort);
        // errno is passed as an argument, so its value is captured before BindFailureLine runs
        // inet_ntop or snprintf.
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            failures += BindFailureLine(options.bindFailedText, address, errno);
        sockets.push_back({s, address, broadcast});
    }
    freeifaddrs(list);
    return sockets;
}

// The request is 50 zero bytes with this host's name at the start. The name is cut to 49 bytes so
// the last byte stays zero, and a gethostname failure sends all zeros.
std::vector<uint8_t> DiscoveryRequest()
{
    std::vector<uint8_t> request(kDiscoveryRequestSize, 0);
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) == 0)
        std::memcpy(request.data(), name, std::min(std::strlen(name), request.size() - 1));
    return request;
}

// Duplicates are judged by source address only: a terminal answering twice, or on two interfaces,
// keeps the name and port of its first answer.
void AddTerminal(std::vector<POS>& found, POS pos)
{
    auto same = [&](const POS& p) { return p.address == pos.address; };
    if (std::none_of(found.begin(), found.end(), same))
        found.push_back(std::move(pos));
}

// Waits until some socket is readable or the deadline passes.
void WaitForAnswers(const std::vector<INTERFACE_SOCKET>& sockets, Clock::time_point deadline)
{
    // The poll set is rebuilt on every call and its revents are not read, because CollectAnswers
    // tries every socket after the wait anyway.
    std::vector<pollfd> fds;
    for (const auto& s : sockets)
        fds.push_back({s.socket, POLLIN, 0});
    // The remaining time is split into seconds and nanoseconds for ppoll: 1.25 s left gives {1,
    // 250000000}. A deadline already passed returns without polling.
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return;
    timespec wait{static_cast<time_t>(left.count() / 1000000000),
                  static_cast<long>(left.count() % 1000000000)};
    // The result of ppoll is not checked; an early return only ends this wait, and the caller's
    // loop tests the clock again.
    ppoll(fds.data(), fds.size(), &wait, nullptr);
}

// Reads answers until a window passes without one: the first window is 1000 ms; each
// accepted answer starts a new 300 ms window from its arrival.
void CollectAnswers(const std::vector<INTERFACE_SOCKET>& sockets, std::vector<POS>& found)
{
    // Example: answers at 0.2 s and 0.4 s move the end to 0.5 s and then to 0.7 s; with no further
    // answer the loop ends at 0.7 s. A datagram that fails to parse does not extend the window.
    Clock::time_point windowEnd = Clock::now() + kFirstWindow;
    while (Clock::now() < windowEnd) {
        WaitForAnswers(sockets, windowEnd);
        for (const auto& s : sockets) {
            // Sized to the long answer, the largest form ParseDiscoveryAnswer accepts.
            uint8_t answer[kDiscoveryLongAnswerSize];
            std::string address;
            uint32_t port = 0;
            int32_t n = UdpReceiveFrom(s.socket, answer, sizeof(answer), address, port);
            // A result of zero or less skips this socket for the current pass.
            if (n <= 0)
                continue;
            std::optional<POS> pos = ParseDiscoveryAnswer(answer, static_cast<size_t>(n));
            if (!pos)
                continue;
            windowEnd = Clock::now() + kWindowAfterAnswer;
            // The address comes from the datagram's sender, not from the answer's contents.
            pos->address = address;
            AddTerminal(found, std::move(*pos));
        }
    }
}

} // namespace

std::string PosDisplayText(const POS& pos)
{
    if (pos.name.empty())
        return pos.address;
    return pos.name + " [" + pos.address + "]";
}

// The form is chosen by length alone. A 48-byte answer needs marker 48 in its first four bytes,
// with the name at 4..23 and the port at 44..47. A 33-byte answer has no marker, with the name at
// 0..8 and the port at 29..32. The identification bytes are never read.
std::optional<POS> ParseDiscoveryAnswer(const uint8_t* data, size_t length)
{
    if (data == nullptr)
        return std::nullopt;
    POS pos;
    if (length == kDiscoveryLongAnswerSize) {
        if (ReadLE32(data) != kDiscoveryLongMarker)
            return std::nullopt;
        pos.name = FieldText(data + 4, kDiscoveryLongNameSize);
        pos.port = static_cast<int32_t>(ReadLE32(data + 44));
        return pos;
    }
    if (length == kDiscoveryShortAnswerSize) {
        pos.name = FieldText(data, kDiscoveryShortNameSize);
        pos.port = static_cast<int32_t>(ReadLE32(data + 29));
        return pos;
    }
    return std::nullopt;
}

std::vector<uint8_t> BuildDiscoveryLongAnswer(const std::string& name, int32_t port,
                                              const uint8_t* ident)
{
    std::vector<uint8_t> answer =
        BuildAnswer(kDiscoveryLongAnswerSize, 4, kDiscoveryLongNameSize, name, port, ident);
    WriteLE32(answer.data(), kDiscoveryLongMarker);
    return answer;
}

std::vector<uint8_t> BuildDiscoveryShortAnswer(const std::string& name, int32_t port,
                                               const uint8_t* ident)
{
    return BuildAnswer(kDiscoveryShortAnswerSize, 0, kDiscoveryShortNameSize, name, port, ident);
}

// Splits at commas and trims spaces and tabs. The loop runs while start <= size so a final item is
// still read: "eth0,,wlan0 ," yields {"eth0", "wlan0"}, and an empty text yields nothing.
std::vector<std::string> ParseInterfaceList(const std::string& text)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        size_t first = item.find_first_not_of(" \t");
        size_t last = item.find_last_not_of(" \t");
        if (first != std::string::npos)
            names.push_back(item.substr(first, last - first + 1));
        start = end + 1;
    }
    return names;
}

// found is cleared first. When no interface qualifies, the search returns at once with an empty
// text and no wait, since failure lines are only added for sockets that were kept.
std::string SearchTerminals(std::vector<POS>& found, const DISCOVERY_OPTIONS& options)
{
    found.clear();
    std::string failures;
    std::vector<INTERFACE_SOCKET> sockets = OpenInterfaceSockets(options, failures);
    if (sockets.empty())
        return failures;
    std::vector<uint8_t> request = DiscoveryRequest();
    // Every socket sends to its own interface's broadcast address, whether or not it was bound;
    // the send result is not checked.
    for (const auto& s : sockets)
        UdpSendTo(s.socket, AddressText(s.broadcast).c_str(), kDiscoveryPort, request.data(),
                  static_cast<uint32_t>(request.size()));
    std::this_thread::sleep_for(kPauseAfterRequest);
    CollectAnswers(sockets, found);
    for (const auto& s : sockets)
        UdpClose(s.socket);
    return failures;
}

// The interface list is read from the settings on every call, so a changed setting applies to the
// next search.
std::string SearchTerminals(std::vector<POS>& found, const std::string& bindFailedText)
{
    DISCOVERY_OPTIONS options;
    options.interfaces =
        ParseInterfaceList(ReadSettingText(kDiscoverySection, kDiscoveryInterfacesKey, ""));
    options.bindFailedText = bindFailedText;
    return SearchTerminals(found, options);
}
