// TCP client primitives and link callbacks against real sockets on 127.0.0.1.
#include "link/commlink.h"
#include "link/tcptransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    // Elapsed steady-clock time as fractional seconds, for the time bounds in the tests below.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listening socket on 127.0.0.1 with a port of the system's choosing.
class Listener {
public:
    explicit Listener(int backlog = 8, int receiveBuffer = 0)
    {
        // The zero-filled sa leaves sin_port at 0, so bind takes a port chosen by the system,
        // which getsockname then reads back.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) // inherited by accepted connections
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        // A backlog of 0 is passed through unchanged; the silent-host test below depends on it.
        listen(fd_, backlog);
        socklen_t len = sizeof(sa);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    // Only the listening socket is closed here. Connections already accepted keep their own
    // descriptors.
    ~Listener() { close(fd_); }
    uint32_t Port() const { return port_; }
    // The next queued connection, or -1 after timeoutMs.
    int Accept(int timeoutMs = 2000)
    {
        // Polling first means a missing connection gives -1 after timeoutMs instead of blocking
        // forever in accept4.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    uint32_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
uint32_t ClosedPort()
{
    // The listener is destroyed on return, so nothing listens on that port any more and a connect
    // to it is refused.
    Listener l;
    return l.Port();
}

// A connected pair: the client side made by TcpConnect, the server side accepted.
struct Connection {
    Listener listener;
    int client = -1;
    int server = -1;
    // listener is declared first, so it is built before TcpConnect runs, and the connection waits
    // in its backlog until Accept.
    explicit Connection(int receiveBuffer = 0) : listener(8, receiveBuffer)
    {
        client = TcpConnect("127.0.0.1", listener.Port());
        // This stays -1 when nothing is queued within Accept's default 2 s, which is why tests
        // check server with ASSERT_GE.
        server = listener.Accept();
    }
    ~Connection()
    {
        TcpClose(client);
        // server is already -1 after CloseServer, so that descriptor is not closed a second time.
        if (server >= 0)
            close(server);
    }
    void CloseServer(bool reset)
    {
        if (reset) {
            linger l{1, 0}; // close with RST instead of FIN
            setsockopt(server, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        }
        close(server);
        // Marks the side as closed so the destructor skips it.
        server = -1;
    }
};

// Waits until the client side has noticed the peer's close.
void WaitForHangup(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // The poll result is ignored; callers still check what the following receive returns.
    poll(&p, 1, 2000);
}

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

bool ReadAll(int fd, std::vector<uint8_t>& out, size_t n, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    out.clear();
    uint8_t chunk[8192];
    // The 100 ms polls let the deadline be rechecked. A close or error before n bytes returns
    // false, and the final comparison also fails when more than n bytes came.
    while (out.size() < n && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t r = recv(fd, chunk, sizeof(chunk), 0);
        if (r <= 0)
            return false;
        out.insert(out.end(), chunk, chunk + r);
    }
    return out.size() == n;
}

TEST(TcpConnect, ConnectsByAddressAndByNameWithNoDelay)
{
    // Covers both a numeric address and a name that has to be resolved.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Listener l;
        int32_t s = TcpConnect(host, l.Port());
        ASSERT_GE(s, 0);
        int server = l.Accept();
        EXPECT_GE(server, 0);
        int nodelay = 0;
        socklen_t len = sizeof(nodelay);
        // TcpConnect must switch Nagle's delay off, so short frames leave at once.
        getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
        EXPECT_NE(nodelay, 0);
        TcpClose(s);
        close(server);
    }
}

TEST(TcpConnect, RejectsMissingHostAndBadPort)
{
    EXPECT_EQ(TcpConnect(nullptr, 80), -1);
    EXPECT_EQ(TcpConnect("", 80), -1);
    // 70000 is above 65535, so it cannot be a TCP port.
    EXPECT_EQ(TcpConnect("127.0.0.1", 70000), -1);
}

TEST(TcpConnect, RefusedConnectionFailsWithoutWaitingForTheTimeOut)
{
    auto start = Clock::now();
    // On loopback a refusal comes back at once. The 2 s bound separates it from the silent case
    // below, which waits about 3 s.
    EXPECT_EQ(TcpConnect("127.0.0.1", ClosedPort()), -1);
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST(TcpConnect, PeerThatNeverAcceptsGivesUpAfterAboutThreeSeconds)
{
    // With a backlog of 0 the kernel queues one connection and drops the SYNs of the next,
    // so the second connect sees no answer at all, like a host that has gone silent.
    Listener l(0);
    int32_t first = TcpConnect("127.0.0.1", l.Port());
    ASSERT_GE(first, 0);
    auto start = Clock::now();
    int32_t second = TcpConnect("127.0.0.1", l.Port());
    double waited = SecondsSince(start);
    EXPECT_EQ(second, -1);
    // The bounds bracket a connect time limit of about three seconds, with room for a slow
    // machine.
    EXPECT_GE(waited, 2.5);
    EXPECT_LT(waited, 6.0);
    TcpClose(first);
    TcpClose(second);
}

TEST(TcpReceive, NothingWaitingThenDataThenPeerClose)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        Connection c;
        ASSERT_GE(c.client, 0);
        ASSERT_GE(c.server, 0);
        uint8_t buffer[16];
        // With nothing waiting, TcpReceive returns 0, while TcpLinkReceive maps the same state to
        // LINK_TIMEOUT and sets n to 0.
        EXPECT_EQ(TcpReceive(c.client, buffer, sizeof(buffer)), 0);
        uint32_t n = sizeof(buffer);
        EXPECT_EQ(TcpLinkReceive(c.client, buffer, &n), LINK_TIMEOUT);
        EXPECT_EQ(n, 0u);

        ASSERT_EQ(send(c.server, "abc", 3, 0), 3);
        // Used here only to wait until the three bytes are readable.
        WaitForHangup(c.client);
        n = sizeof(buffer);
        EXPECT_EQ(TcpLinkReceive(c.client, buffer, &n), LINK_OK);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);

        // A closed peer must end the link, not look like "nothing yet" forever.
        c.CloseServer(reset);
        WaitForHangup(c.client);
        // Repeated so that every call after the close keeps reporting the error and never falls
        // back to a time-out.
        for (int i = 0; i < 2; ++i) {
            n = sizeof(buffer);
            EXPECT_EQ(TcpLinkReceive(c.client, buffer, &n), LINK_SOCKET_ERROR);
            EXPECT_EQ(n, 0u);
        }
    }
}

TEST(TcpReceive, DataSentBeforeTheCloseIsStillDelivered)
{
    Connection c;
    ASSERT_GE(c.server, 0);
    ASSERT_EQ(send(c.server, "xyz", 3, 0), 3);
    c.CloseServer(false);
    WaitForHangup(c.client);
    uint8_t buffer[16];
    // Bytes sent before the FIN come first as a count of 3; only the next call sees the close, as
    // -1.
    EXPECT_EQ(TcpReceive(c.client, buffer, sizeof(buffer)), 3);
    EXPECT_EQ(TcpReceive(c.client, buffer, sizeof(buffer)), -1);
}

TEST(TcpReceive, InvalidSocketIsAnError)
{
    uint8_t buffer[4];
    uint32_t n = sizeof(buffer);
    EXPECT_EQ(TcpReceive(-1, buffer, sizeof(buffer)), -1);
    // The link forms map the -1 of the plain calls to LINK_SOCKET_ERROR.
    EXPECT_EQ(TcpLinkReceive(-1, buffer, &n), LINK_SOCKET_ERROR);
    uint8_t byte = 1;
    EXPECT_EQ(TcpSend(-1, &byte, 1), -1);
    EXPECT_EQ(TcpLinkSend(-1, &byte, 1), LINK_SOCKET_ERROR);
}

TEST(TcpSend, LargeFrameArrivesWholeThroughSmallBuffers)
{
    // Small buffers on both sides and a reader that starts late: the send buffer fills up
    // and the sender must wait for room instead of failing.
    Connection c(4096);
    ASSERT_GE(c.server, 0);
    int small = 4096;
    setsockopt(c.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::vector<uint8_t> frame = Pattern(40000);
    std::vector<uint8_t> received;
    bool complete = false;
    std::thread reader([&] {
        // The 200 ms delay lets the 40000 bytes overflow both small buffers before anything is
        // read, so TcpLinkSend has to wait for room.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        complete = ReadAll(c.server, received, frame.size(), 5000);
    });
    EXPECT_EQ(TcpLinkSend(c.client, frame.data(), static_cast<uint32_t>(frame.size())), LINK_OK);
    reader.join();
    ASSERT_TRUE(complete);
    EXPECT_EQ(received, frame);
}

TEST(TcpSend, PeerThatStopsReadingFailsTheSendWithinItsBound)
{
    Connection c(4096);
    ASSERT_GE(c.server, 0);
    int small = 4096;
    setsockopt(c.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // 4 MiB can never fit into the small buffers and nobody reads the server side, so the send can
    // only end at its time limit, about 3 s going by the bounds.
    std::vector<uint8_t> data = Pattern(4 * 1024 * 1024);
    auto start = Clock::now();
    EXPECT_EQ(TcpSend(c.client, data.data(), static_cast<uint32_t>(data.size())), -1);
    double waited = SecondsSince(start);
    EXPECT_GE(waited, 2.5);
    EXPECT_LT(waited, 6.0);
}

TEST(TcpSend, ResetConnectionGivesSocketErrorWithoutSignal)
{
    Connection c;
    ASSERT_GE(c.server, 0);
    c.CloseServer(true);
    WaitForHangup(c.client);
    // SIGPIPE would end this test process; the error must come back as a code instead.
    uint8_t data[64] = {};
    // Both the first send after the reset and a repeated one return the code.
    EXPECT_EQ(TcpLinkSend(c.client, data, sizeof(data)), LINK_SOCKET_ERROR);
    EXPECT_EQ(TcpLinkSend(c.client, data, sizeof(data)), LINK_SOCKET_ERROR);
}

TEST(TcpLinkWait, WakesUpWhenDataArrives)
{
    Connection c;
    ASSERT_GE(c.server, 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send(c.server, "z", 1, 0);
    });
    auto start = Clock::now();
    // The 10 s wait must return once the byte arrives after about 100 ms; the 5 s bound shows it
    // did not run to its end.
    TcpLinkWait(c.client, 10000);
    EXPECT_LT(SecondsSince(start), 5.0);
    writer.join();
    uint8_t byte = 0;
    uint32_t n = 1;
    EXPECT_EQ(TcpLinkReceive(c.client, &byte, &n), LINK_OK);
    EXPECT_EQ(byte, 'z');
}

TEST(ByteHelpers, XorCheckAndFindByte)
{
    const uint8_t data[] = {0x01, 0x02, 0x04, 0x02, 0x80};
    // Each byte is folded into the start value. With start 0xFF the two 0x02 bytes cancel, which
    // leaves 0xFF^0x01^0x04^0x80.
    EXPECT_EQ(XorCheck(0x00, data, sizeof(data)), 0x01 ^ 0x02 ^ 0x04 ^ 0x02 ^ 0x80);
    EXPECT_EQ(XorCheck(0xFF, data, sizeof(data)), 0xFF ^ 0x01 ^ 0x04 ^ 0x80);
    // A length of 0 returns the start value unchanged.
    EXPECT_EQ(XorCheck(0x5A, data, 0), 0x5A);

    struct Case {
        uint8_t byte;
        uint32_t length;
        int32_t index;
    } cases[] = {{0x02, 5, 1}, {0x80, 5, 4}, {0x80, 4, -1}, {0x03, 5, -1}, {0x01, 0, -1}};
    // FindByte searches only the first length bytes and returns the first index or -1. 0x80 sits
    // at index 4, so with length 4 it is not found.
    for (const Case& c : cases)
        EXPECT_EQ(FindByte(data, c.length, c.byte), c.index) << int(c.byte) << "/" << c.length;
}

} // namespace
