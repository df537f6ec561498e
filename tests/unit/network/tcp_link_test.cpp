// A frame link over TCP whose peer goes away: the exchange ends with a socket error at once
// and the request is not sent again.
#include "link/commlink.h"
#include "link/framecodec.h"
#include "link/tcptransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads exactly n bytes (false on close or after 3 s).
bool ReadExact(int fd, std::vector<uint8_t>& out, size_t n)
{
    out.assign(n, 0);
    size_t have = 0;
    while (have < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return false;
        ssize_t r = recv(fd, out.data() + have, n - have, 0);
        if (r <= 0)
            return false;
        have += static_cast<size_t>(r);
    }
    return true;
}

// Counts bytes until the other side closes (or 5 s pass).
size_t CountUntilClosed(int fd)
{
    size_t total = 0;
    uint8_t chunk[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return total;
        ssize_t r = recv(fd, chunk, sizeof(chunk), 0);
        if (r <= 0)
            return total;
        total += static_cast<size_t>(r);
    }
}

TEST(TcpFrameLink, PeerCloseEndsTheExchangeWithSocketErrorAndNoRetry)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    listen(listener, 1);
    socklen_t len = sizeof(sa);
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);

    const uint8_t request[] = {0xF0, 1, 2, 3};
    const size_t frameSize = kFrameHeaderSize + sizeof(request);
    bool firstFrameRead = false, secondFrameRead = false;
    size_t bytesAfterClose = 0;
    // The terminal answers the first request, then reads the second and hangs up (it shuts
    // its sending side only, so a repeated request would still be seen and counted).
    std::thread terminal([&] {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::vector<uint8_t> frame;
        firstFrameRead = ReadExact(fd, frame, frameSize);
        if (firstFrameRead) {
            FRAME_HEADER h;
            DecodeFrameHeader(frame.data(), h);
            const uint8_t answer[] = {0x00, 0x42};
            auto reply = BuildFrame(h.sequence, 0x00, answer, sizeof(answer));
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        secondFrameRead = ReadExact(fd, frame, frameSize);
        shutdown(fd, SHUT_WR);
        bytesAfterClose = CountUntilClosed(fd);
        close(fd);
    });

    COMM_LINK link;
    LinkInitTcp(&link, "127.0.0.1", ntohs(sa.sin_port));
    ASSERT_GE(LinkOpen(&link), 0);
    uint8_t answer[64];
    uint32_t answerLength = sizeof(answer);
    EXPECT_EQ(LinkExchange(&link, request, sizeof(request), answer, &answerLength, 3000, true,
                           nullptr),
              LINK_OK);
    EXPECT_EQ(answerLength, 2u);

    auto start = std::chrono::steady_clock::now();
    answerLength = sizeof(answer);
    EXPECT_EQ(LinkExchange(&link, request, sizeof(request), answer, &answerLength, 3000, true,
                           nullptr),
              LINK_SOCKET_ERROR);
    // Ended by the close, not by the 3 s answer time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    LinkClose(&link);
    terminal.join();
    close(listener);
    EXPECT_TRUE(firstFrameRead);
    EXPECT_TRUE(secondFrameRead);
    EXPECT_EQ(bytesAfterClose, 0u);
}

} // namespace
