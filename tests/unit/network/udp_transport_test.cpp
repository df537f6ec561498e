// UDP primitives over 127.0.0.1.
#include "link/tcptransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

uint32_t BindLoopback(int32_t s)
{
    // Port 0 in the zero-filled address lets the system choose a free loopback port.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
        return 0;
    socklen_t len = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

void WaitReadable(int32_t s)
{
    pollfd p{s, POLLIN, 0};
    // Waits up to 2 s for a datagram; the result is ignored and the receive call decides.
    poll(&p, 1, 2000);
}

class UdpPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        receiver = UdpOpen();
        sender = UdpOpen();
        ASSERT_GE(receiver, 0);
        ASSERT_GE(sender, 0);
        // Both sockets are bound to fixed ports. The receiver then has a target, and the sender's
        // port can be compared with the one the receiver reports.
        receiverPort = BindLoopback(receiver);
        senderPort = BindLoopback(sender);
        ASSERT_NE(receiverPort, 0u);
        ASSERT_NE(senderPort, 0u);
    }
    void TearDown() override
    {
        UdpClose(receiver);
        UdpClose(sender);
    }
    int32_t Send(const char* host, size_t length, uint8_t fill)
    {
        // Sends length copies of fill from sender to the receiver's port on host; host may be a
        // name.
        std::vector<uint8_t> d(length, fill);
        return UdpSendTo(sender, host, receiverPort, d.data(), static_cast<uint32_t>(length));
    }
    int32_t receiver = -1, sender = -1;
    uint32_t receiverPort = 0, senderPort = 0;
};

TEST_F(UdpPair, DatagramArrivesWithSenderAddressAndPort)
{
    uint8_t buffer[48];
    std::string address = "unchanged";
    uint32_t port = 0;
    // With nothing queued, the receive returns 0 at once.
    EXPECT_EQ(UdpReceiveFrom(receiver, buffer, sizeof(buffer), address, port), 0);

    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(Send(host, 33, 0x5A), 0);
        WaitReadable(receiver);
        EXPECT_EQ(UdpReceiveFrom(receiver, buffer, sizeof(buffer), address, port), 33);
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_EQ(port, senderPort);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[32], 0x5A);
    }
}

TEST_F(UdpPair, OversizeDatagramIsReportedAndDropped)
{
    ASSERT_EQ(Send("127.0.0.1", 50, 0x11), 0);
    ASSERT_EQ(Send("127.0.0.1", 48, 0x22), 0);
    uint8_t buffer[48];
    std::string address;
    uint32_t port = 0;
    WaitReadable(receiver);
    // The 50-byte datagram does not fit the 48-byte buffer and is reported as -2.
    EXPECT_EQ(UdpReceiveFrom(receiver, buffer, sizeof(buffer), address, port), -2);
    WaitReadable(receiver);
    // The datagram that fits is the next one, whole.
    EXPECT_EQ(UdpReceiveFrom(receiver, buffer, sizeof(buffer), address, port), 48);
    EXPECT_EQ(buffer[0], 0x22);
    EXPECT_EQ(buffer[47], 0x22);
}

TEST_F(UdpPair, BadTargetsAndSocketsFail)
{
    uint8_t byte = 0;
    EXPECT_EQ(UdpSendTo(sender, "", receiverPort, &byte, 1), -1);
    // 70000 is outside the port range, so the send fails before anything goes out.
    EXPECT_EQ(UdpSendTo(sender, "127.0.0.1", 70000, &byte, 1), -1);
    EXPECT_EQ(UdpSendTo(-1, "127.0.0.1", receiverPort, &byte, 1), -1);
    std::string address;
    uint32_t port = 0;
    EXPECT_EQ(UdpReceiveFrom(-1, &byte, 1, address, port), -1);
}

} // namespace
