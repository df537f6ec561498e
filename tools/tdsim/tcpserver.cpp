/*
 * Serves the simulated terminal over TCP. Open binds a non-blocking IPv4 listener on the
 * configured host and port and records the port actually bound; it must succeed before Run is
 * called. Run polls the listener and accepts one connection at a time, handing each socket to
 * Serve. Serve starts a fresh conversation and feeds incoming bytes, or the idle time, to the
 * session until the peer closes or hangs up, the session declines to go on, or a stop is
 * requested. Run then closes the socket and waits for the next connection.
 */
#include "tcpserver.h"

#include "simlog.h"
#include "stopsignal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Poll timeout for both the listener and connection reads; it bounds how long a stop request waits
// to be noticed and how often idle time is reported.
constexpr int kPollMs = 50;
constexpr size_t kReadChunk = 1 << 16;

std::string PeerText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

} // namespace

TcpServer::TcpServer(const SIM_OPTIONS& options, SimTerminal& terminal, SimSession& session,
                     LinePacer& pacer, SimTranscript& transcript)
    : options_(options), terminal_(terminal), session_(session), pacer_(pacer),
      transcript_(transcript)
{
}

TcpServer::~TcpServer()
{
    // listener_ stays -1 when Open never created a socket.
    if (listener_ >= 0)
        close(listener_);
}

bool TcpServer::Open(std::string& error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.tcpPort);
    if (inet_pton(AF_INET, options_.tcpHost.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + options_.tcpHost;
        return false;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (listener_ < 0 ||
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 4) != 0) {
        error = "cannot listen on " + options_.tcpHost + ":" + std::to_string(options_.tcpPort) +
                ": " + std::strerror(errno);
        return false;
    }
    // Reading the bound address back makes a tcpPort of 0 report the port the system chose.
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    host_ = options_.tcpHost;
    port_ = ntohs(address.sin_port);
    transcript_.Record("event", {{"event", "listening"}, {"host", host_}, {"port", port_}});
    return true;
}

int TcpServer::Run()
{
    while (!StopRequested().load()) {
        pollfd p{listener_, POLLIN, 0};
        // Timeouts and poll errors both just loop back to recheck the stop flag.
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        int socket = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept, such as a connection withdrawn between poll and accept, is skipped.
        if (socket < 0)
            continue;
        int on = 1;
        // Disabling Nagle's algorithm sends small answer frames at once instead of holding them
        // for coalescing.
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        Serve(socket, PeerText(peer));
        close(socket);
    }
    return 0;
}

void TcpServer::Serve(int socket, const std::string& peer)
{
    transcript_.Record("event", {{"event", "connected"}, {"peer", peer}});
    LogLine("connection from " + peer);
    // Session, terminal and pacer rate are reset for every connection, so nothing from a previous
    // peer's conversation carries over.
    session_.Reset();
    terminal_.BeginConversation();
    pacer_.SetRate(options_.baud);
    SimChannel channel(socket, true, pacer_);
    // The session's hang-up only shuts down the sending side; Run closes the socket itself after
    // Serve returns.
    session_.hooks.hangUp = [socket] { shutdown(socket, SHUT_WR); };
    std::vector<uint8_t> buffer(kReadChunk);
    auto lastInput = std::chrono::steady_clock::now();
    while (!StopRequested().load()) {
        int n = channel.Read(buffer.data(), buffer.size(), kPollMs);
        if (n == SimChannel::kClosed || n == SimChannel::kHungUp)
            break;
        if (n > 0) {
            lastInput = std::chrono::steady_clock::now();
            if (!session_.OnInput(channel, buffer.data(), static_cast<size_t>(n)))
                break;
            continue;
        }
        // With no input, the session is told how long it has been idle since the last bytes,
        // capped to fit an int; a false result ends the connection.
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - lastInput)
                        .count();
        if (!session_.OnIdle(channel, static_cast<int>(std::min<int64_t>(idle, INT32_MAX))))
            break;
    }
    transcript_.Record("event", {{"event", "disconnected"}, {"peer", peer}});
    LogLine("connection from " + peer + " closed");
}
