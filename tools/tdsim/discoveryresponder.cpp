/*
 * Answers UDP discovery requests. OpenSocket binds a datagram socket to the wildcard address with
 * IP_PKTINFO on, so each request reports the interface and destination address it arrived on.
 * RunDiscoveryResponder polls the socket and ReadRequest takes one datagram with its packet info.
 * RequestIsForUs then filters by length and interface, and SendAnswer returns the answer built
 * once at start to the sender. When an address is configured, that address is used as the source.
 */
#include "discoveryresponder.h"

#include "link/discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Poll time-out: when no request arrives, stop is noticed within about this many milliseconds.
constexpr int kStopCheckMs = 100;

// The answering socket: bound to every address so that subnet broadcasts arrive (a socket
// bound to a unicast address never sees them), restricted to one interface by looking at
// where each request came in.
struct RESPONDER_SOCKET {
    int fd = -1;
    in_addr_t address = INADDR_ANY; // the address answers come from; any = kernel's choice
    unsigned interfaceIndex = 0;    // 0 = every interface
    ~RESPONDER_SOCKET()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Returns the index of the first interface holding this IPv4 address, or 0 when none does or the
// list cannot be read. A name that if_nametoindex cannot resolve yields 0, and the search goes on.
unsigned InterfaceIndexOf(in_addr_t address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    unsigned index = 0;
    for (ifaddrs* ifa = list; ifa && index == 0; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr == address)
            index = if_nametoindex(ifa->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

bool OpenSocket(const DiscoveryResponderOptions& o, RESPONDER_SOCKET& s, std::string& error)
{
    in_addr address{};
    if (inet_pton(AF_INET, o.bindAddress.c_str(), &address) != 1) {
        error = "not an IPv4 address: " + o.bindAddress;
        return false;
    }
    s.address = address.s_addr;
    if (s.address != INADDR_ANY) {
        s.interfaceIndex = InterfaceIndexOf(s.address);
        if (s.interfaceIndex == 0) {
            error = "no interface has the address " + o.bindAddress;
            return false;
        }
    }
    s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // On any failure from here on, the fd stays in s and the destructor closes it.
    if (s.fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    // Failures of these options are not checked. IP_PKTINFO is what makes recvmsg deliver the
    // in_pktinfo that ReadRequest reads.
    setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    setsockopt(s.fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = INADDR_ANY;
    local.sin_port = htons(o.port);
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        error = "bind to port " + std::to_string(o.port) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<uint8_t> BuildAnswer(const DiscoveryResponderOptions& o)
{
    switch (o.form) {
    case DiscoveryAnswerForm::Short:
        return BuildDiscoveryShortAnswer(o.name, o.tcpPort);
    case DiscoveryAnswerForm::Bad40: {
        std::vector<uint8_t> answer = BuildDiscoveryLongAnswer(o.name, o.tcpPort);
        // Bad40 is the first 40 bytes of the long answer.
        answer.resize(40);
        return answer;
    }
    case DiscoveryAnswerForm::Long:
        break;
    }
    return BuildDiscoveryLongAnswer(o.name, o.tcpPort);
}

struct REQUEST {
    size_t length = 0;       // real datagram length, even when larger than the buffer
    sockaddr_in from{};
    unsigned interfaceIndex = 0;
    in_addr_t destination = INADDR_ANY;
};

bool ReadRequest(int fd, REQUEST& r)
{
    uint8_t data[128];
    iovec iov{data, sizeof(data)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &r.from;
    msg.msg_namelen = sizeof(r.from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // With MSG_TRUNC, n is the full datagram length even when it exceeds the 128-byte buffer. An
    // oversized request therefore fails the size check instead of passing as its first 128 bytes.
    ssize_t n = recvmsg(fd, &msg, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0)
        return false;
    r.length = static_cast<size_t>(n);
    // Without packet info, interfaceIndex stays 0 and destination stays INADDR_ANY, so
    // RequestIsForUs rejects the request whenever an address is configured.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            r.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
            r.destination = info.ipi_addr.s_addr;
        }
    }
    return true;
}

bool RequestIsForUs(const RESPONDER_SOCKET& s, const REQUEST& r)
{
    if (r.length != kDiscoveryRequestSize)
        return false;
    // A request is taken when every interface is answered, when it came in on the configured
    // interface, or when it was addressed to the configured address itself.
    return s.interfaceIndex == 0 || r.interfaceIndex == s.interfaceIndex ||
           r.destination == s.address;
}

// Sends from the configured address, so the tool lists the terminal under that address.
void SendAnswer(const RESPONDER_SOCKET& s, const sockaddr_in& to, const std::vector<uint8_t>& a)
{
    iovec iov{const_cast<uint8_t*>(a.data()), a.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof(to);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (s.address != INADDR_ANY) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_spec_dst sets the source address. ipi_ifindex stays 0, so routing picks the outgoing
        // interface.
        info.ipi_spec_dst.s_addr = s.address;
        std::memcpy(CMSG_DATA(c), &info, sizeof(info));
    }
    // The send result is ignored, so a failed answer is simply lost.
    sendmsg(s.fd, &msg, MSG_NOSIGNAL);
}

// Sleeps in short steps so that a stop request is not held up by a long reply delay.
void PauseUnlessStopped(int ms, const std::atomic<bool>& stop)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Checks in 5 ms steps, so it returns at most about 5 ms after stop is set or the time runs
    // out.
    while (!stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

bool ParseDiscoveryAnswerForm(const std::string& text, DiscoveryAnswerForm& form)
{
    // form is left unchanged when the text is not recognised.
    if (text == "long")
        form = DiscoveryAnswerForm::Long;
    else if (text == "short")
        form = DiscoveryAnswerForm::Short;
    else if (text == "bad40")
        form = DiscoveryAnswerForm::Bad40;
    else
        return false;
    return true;
}

int RunDiscoveryResponder(const DiscoveryResponderOptions& o, const std::atomic<bool>& stop,
                          std::string* errorText)
{
    RESPONDER_SOCKET s;
    std::string error;
    if (!OpenSocket(o, s, error)) {
        if (errorText)
            *errorText = error;
        return -1;
    }
    // Runs only after bind has succeeded, so requests sent after it find the port open.
    if (o.onReady)
        o.onReady();
    const std::vector<uint8_t> answer = BuildAnswer(o);
    while (!stop.load()) {
        pollfd p{s.fd, POLLIN, 0};
        // A poll time-out or error just loops back to check stop.
        if (poll(&p, 1, kStopCheckMs) <= 0)
            continue;
        REQUEST r;
        if (!ReadRequest(s.fd, r) || !RequestIsForUs(s, r))
            continue;
        if (o.replyDelayMs > 0)
            PauseUnlessStopped(o.replyDelayMs, stop);
        // A stop during the reply delay ends the run without answering.
        if (stop.load())
            break;
        // The copies go out back to back. A repeat of 0 or less sends none, yet onRequest is still
        // called.
        for (int i = 0; i < o.repeat; ++i)
            SendAnswer(s, r.from, answer);
        if (o.onRequest) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &r.from.sin_addr, text, sizeof(text));
            o.onRequest(text, ntohs(r.from.sin_port));
        }
    }
    return 0;
}
