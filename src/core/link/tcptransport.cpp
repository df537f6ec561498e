/*
 * Non-blocking TCP client and UDP socket calls over POSIX sockets, with frame-link adapters and
 * two byte helpers. Sockets are created with SOCK_NONBLOCK, and each read or write is preceded by
 * a poll, so waits stay bounded: 3 s for a connect, 3 s for a whole TCP send, none for a TCP
 * receive and 10 µs for UDP. PollOne restarts poll after signals against a fixed steady-clock
 * deadline. The TcpLink functions map byte counts to LINK_OK, LINK_TIMEOUT or LINK_SOCKET_ERROR,
 * and TcpLinkWait is where a caller waits for data to arrive.
 */
#include "link/tcptransport.h"

#include "link/commlink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds FinishConnect's wait for a non-blocking connect to complete; when it expires, TcpConnect
// fails with errno ETIMEDOUT.
constexpr int kConnectTimeoutMs = 3000;
// A send may wait this long in total for room in the socket's send buffer; a peer that
// stops reading for longer is treated as a dead connection.
constexpr int kSendTimeoutMs = 3000;

using Clock = std::chrono::steady_clock;

// The result is clamped to 0 once the deadline has passed, so the next poll becomes an immediate
// check; a negative value would make poll wait without limit.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll() on one descriptor, restarted after signals until the deadline. Returns the revents
// seen (0 on time-out) or -1 on failure.
int PollOne(int fd, short events, int timeoutMs)
{
    // The deadline is fixed once so that a restart after EINTR only waits for what is left: a 3000
    // ms poll interrupted after 1200 ms resumes with about 1800 ms, not a fresh 3000.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        timeoutMs = RemainingMs(deadline);
    }
}

bool IsReady(int revents, short wanted)
{
    // POLLERR and POLLHUP count as ready so that the caller goes on to recv or send and gets the
    // real error or end of stream from that call; POLLNVAL, meaning no open descriptor, never
    // counts as ready.
    return revents > 0 && (revents & (wanted | POLLERR | POLLHUP)) && !(revents & POLLNVAL);
}

// Dotted IPv4 address, or the first IPv4 address a name lookup gives.
bool ResolveIPv4(const char* host, in_addr& out)
{
    if (host == nullptr || *host == '\0')
        return false;
    if (inet_pton(AF_INET, host, &out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

sockaddr_in MakeAddress(in_addr address, uint32_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

bool FinishConnect(int fd)
{
    // Writability means the connect attempt has ended, whether it succeeded or not; the outcome is
    // then read from SO_ERROR.
    int revents = PollOne(fd, POLLOUT, kConnectTimeoutMs);
    if (revents == 0)
        errno = ETIMEDOUT;
    if (revents <= 0 || (revents & POLLNVAL))
        return false;
    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return false;
    // errno carries the connect error (for instance ECONNREFUSED) so that TcpConnect can hand it
    // on to its caller.
    errno = error;
    return error == 0;
}

} // namespace

void NetStartup()
{
    static std::once_flag once;
    // A write to a connection the peer has reset must give an error, not end the process.
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

int32_t TcpConnect(const char* host, uint32_t port)
{
    NetStartup();
    in_addr address{};
    // Ports above 65535 would be cut by the 16-bit htons conversion, so they are rejected like an
    // unresolvable host, with errno ENXIO.
    if (port > 65535 || !ResolveIPv4(host, address)) {
        errno = ENXIO;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa = MakeAddress(address, port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    // A non-blocking connect normally returns EINPROGRESS; its result then arrives through
    // FinishConnect within kConnectTimeoutMs.
    if (!connected && (errno == EINPROGRESS || errno == EINTR))
        connected = FinishConnect(fd);
    if (!connected) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // Frames are small request/answer pairs: send each at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

void TcpClose(int32_t socket)
{
    if (socket >= 0)
        close(socket);
}

int32_t TcpReceive(int32_t socket, uint8_t* buffer, uint32_t size)
{
    if (socket < 0 || buffer == nullptr)
        return -1;
    if (size == 0)
        return 0;
    // A zero timeout makes this a pure readiness check: TcpReceive never waits, and a return of 0
    // tells the caller nothing has arrived yet.
    int revents = PollOne(socket, POLLIN, 0);
    if (revents < 0 || (revents & POLLNVAL))
        return -1;
    if (!IsReady(revents, POLLIN))
        return 0;
    size_t want = size > INT32_MAX ? INT32_MAX : size;
    for (;;) {
        ssize_t n = recv(socket, buffer, want, MSG_DONTWAIT);
        if (n > 0)
            return static_cast<int32_t>(n);
        if (n == 0)
            return -1; // readable with nothing to read: the peer has closed the connection
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

int32_t TcpSend(int32_t socket, const uint8_t* data, uint32_t length)
{
    if (socket < 0 || (data == nullptr && length > 0) || length > INT32_MAX)
        return -1;
    // One deadline covers the whole send rather than each chunk: a frame written in three partial
    // sends still gets 3000 ms in total.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    uint32_t sent = 0;
    while (sent < length) {
        int revents = PollOne(socket, POLLOUT, RemainingMs(deadline));
        if (!IsReady(revents, POLLOUT))
            return -1; // time-out, or the descriptor is not a usable socket
        // MSG_NOSIGNAL stops a reset connection from raising SIGPIPE even where SIGPIPE is not
        // ignored.
        ssize_t n = send(socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        // EAGAIN after a POLLOUT wake-up only means the buffer filled up again, so the loop polls
        // once more against the same deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return -1;
    }
    return static_cast<int32_t>(sent);
}

uint8_t TcpLinkReceive(int32_t socket, uint8_t* buffer, uint32_t* n)
{
    // On entry *n is the buffer capacity, and on return it is the byte count. Zero bytes maps to
    // LINK_TIMEOUT so that the frame link keeps waiting; an error maps to LINK_SOCKET_ERROR with
    // *n set to zero.
    int32_t got = TcpReceive(socket, buffer, *n);
    if (got < 0) {
        *n = 0;
        return LINK_SOCKET_ERROR;
    }
    *n = static_cast<uint32_t>(got);
    return got == 0 ? LINK_TIMEOUT : LINK_OK;
}

uint8_t TcpLinkSend(int32_t socket, const uint8_t* data, uint32_t n)
{
    return TcpSend(socket, data, n) == static_cast<int32_t>(n) ? LINK_OK : LINK_SOCKET_ERROR;
}

void TcpLinkWait(int32_t socket, int timeoutMs)
{
    // The poll result is dropped because the following receive reports what happened; a closed
    // socket or a non-positive time-out skips the wait.
    if (socket >= 0 && timeoutMs > 0)
        PollOne(socket, POLLIN, timeoutMs);
}

int32_t UdpOpen()
{
    NetStartup();
    return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

void UdpClose(int32_t socket)
{
    if (socket >= 0)
        close(socket);
}

int32_t UdpReceiveFrom(int32_t socket, uint8_t* buffer, uint32_t size, std::string& address,
                       uint32_t& port)
{
    if (socket < 0 || (buffer == nullptr && size > 0))
        return -1;
    // Readability poll of at most 10 microseconds.
    timespec wait{0, 10 * 1000};
    // ppoll takes a timespec, which can express the 10 microsecond wait that poll's millisecond
    // timeout cannot. An interrupted wait counts as nothing waiting.
    pollfd p{socket, POLLIN, 0};
    int r = ppoll(&p, 1, &wait, nullptr);
    if (r == 0 || (r < 0 && errno == EINTR))
        return 0;
    if (r < 0 || (p.revents & POLLNVAL))
        return -1;
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    // MSG_TRUNC makes recvfrom report the datagram's real length, so an oversize datagram
    // is recognised (and dropped) rather than delivered cut short.
    ssize_t n = recvfrom(socket, buffer, size, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    address = text;
    port = ntohs(from.sin_port);
    // The sender is filled in before the size check, so a caller that drops an oversize datagram
    // (-2) still learns who sent it. With MSG_TRUNC, an n above size means the datagram did not
    // fit.
    if (static_cast<size_t>(n) > size)
        return -2;
    if (n == 0)
        return 0; // an empty datagram carries nothing
    return static_cast<int32_t>(n);
}

int32_t UdpSendTo(int32_t socket, const char* host, uint32_t port, const uint8_t* data,
                  uint32_t length)
{
    in_addr address{};
    if (socket < 0 || port > 65535 || (data == nullptr && length > 0) || length > INT32_MAX ||
        !ResolveIPv4(host, address))
        return -1;
    timespec wait{0, 10 * 1000};
    pollfd p{socket, POLLOUT, 0};
    if (ppoll(&p, 1, &wait, nullptr) <= 0 || !(p.revents & POLLOUT))
        return -1;
    sockaddr_in to = MakeAddress(address, port);
    ssize_t n = sendto(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // A datagram goes out whole or not at all, so any count other than the full length is reported
    // as a failure.
    return n == static_cast<ssize_t>(length) ? 0 : -1;
}

uint8_t XorCheck(uint8_t seed, const uint8_t* data, uint32_t length)
{
    // Example: seed 0x00 with bytes 0x12 and 0x34 gives 0x12 ^ 0x34 = 0x26; an empty range returns
    // the seed unchanged.
    uint8_t x = seed;
    for (uint32_t i = 0; i < length; ++i)
        x ^= data[i];
    return x;
}

int32_t FindByte(const uint8_t* data, uint32_t length, uint8_t byte)
{
    if (data == nullptr)
        return -1;
    const void* hit = std::memchr(data, byte, length);
    return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data) : -1;
}
