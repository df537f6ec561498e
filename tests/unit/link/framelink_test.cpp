// Frame link over a Unix socket pair: the test writes the terminal's bytes on one end and
// reads what the link sent on the other, so every byte on the wire is under its control.
#include "link/commlink.h"
#include "link/crc16.h"
#include "link/framecodec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Receive callback for the link. It never blocks: data returns OK with the count, and an empty
// non-blocking read returns a time-out. A zero-byte read means the peer closed, which is reported
// as a socket error along with any other failure. All waiting goes through PairWait.
uint8_t PairReceive(int32_t handle, uint8_t* buffer, uint32_t* n)
{
    ssize_t got = recv(handle, buffer, *n, MSG_DONTWAIT);
    if (got > 0) {
        *n = static_cast<uint32_t>(got);
        return LINK_OK;
    }
    *n = 0;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return LINK_TIMEOUT;
    return LINK_SOCKET_ERROR;   // error or the peer closed
}

uint8_t PairSend(int32_t handle, const uint8_t* data, uint32_t n)
{
    // A stream socket may accept only part of the data, so the loop resends the rest. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of SIGPIPE killing the test.
    uint32_t sent = 0;
    while (sent < n) {
        ssize_t w = send(handle, data + sent, n - sent, MSG_NOSIGNAL);
        if (w <= 0)
            return LINK_WRITE_ERROR;
        sent += static_cast<uint32_t>(w);
    }
    return LINK_OK;
}

void PairWait(int32_t handle, int timeoutMs)
{
    pollfd p{handle, POLLIN, 0};
    // The poll result is ignored; the following receive tells data from time-out.
    poll(&p, 1, timeoutMs);
}

class FrameLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The buffers are raised to 1 MiB because the test is single-threaded. Without this, the
        // 40000-byte frame would block in send before the peer ever reads it.
        int big = 1 << 20;
        for (int fd : fds) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        }
        peer_ = fds[1];
        UseKind(LINK_KIND_TCP);
        link_.handle = fds[0];
    }

    void TearDown() override
    {
        if (link_.handle >= 0)
            close(link_.handle);
        if (peer_ >= 0)
            close(peer_);
    }

    // Clears the whole record, including the sequence, but keeps the socket. It then installs the
    // socket-pair callbacks, so each kind starts from the same state.
    void UseKind(uint32_t kind)
    {
        int32_t handle = link_.handle;
        std::memset(&link_, 0, sizeof link_);
        link_.kind = kind;
        link_.handle = handle;
        link_.receive = PairReceive;
        link_.send = PairSend;
        link_.wait = PairWait;
    }

    // What the terminal sends: raw bytes, or a frame with the given sequence and type.
    void PeerWrite(const Bytes& bytes) { ASSERT_EQ(PairSend(peer_, bytes.data(), bytes.size()), LINK_OK); }
    void PeerAnswer(uint16_t sequence, const Bytes& data, uint8_t type = 0x00)
    {
        PeerWrite(BuildFrame(sequence, type, data.data(), static_cast<uint32_t>(data.size())));
    }

    // Everything the link has written so far.
    Bytes PeerReadAll()
    {
        Bytes out;
        uint8_t buf[65536];
        // Reading stops after 50 ms with no data, which is once the link has finished writing.
        for (;;) {
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                break;
            ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Splits what the link wrote into frames and returns their headers.
    std::vector<FRAME_HEADER> SentFrames()
    {
        Bytes wire = PeerReadAll();
        std::vector<FRAME_HEADER> frames;
        size_t pos = 0;
        // Each header's length field skips over its data. The final check fails if the wire does
        // not end exactly on a frame boundary.
        while (pos + kFrameHeaderSize <= wire.size()) {
            FRAME_HEADER h;
            EXPECT_TRUE(DecodeFrameHeader(wire.data() + pos, h));
            frames.push_back(h);
            pos += kFrameHeaderSize + h.length;
        }
        EXPECT_EQ(pos, wire.size());
        return frames;
    }

    COMM_LINK link_{};
    int peer_ = -1;
};

TEST(Crc16Test, CheckValuesAndSeed)
{
    const char* digits = "123456789";
    EXPECT_EQ(Crc16(0, reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
    // An empty input with seed 0 gives 0.
    EXPECT_EQ(Crc16(0, nullptr, 0), 0);
    // Feeding the data in two pieces with the running value as seed gives the same result.
    uint16_t half = Crc16(0, reinterpret_cast<const uint8_t*>(digits), 4);
    EXPECT_EQ(Crc16(half, reinterpret_cast<const uint8_t*>(digits) + 4, 5), 0xBB3D);
}

TEST_F(FrameLinkTest, FirstHandshakeFrameIsExact)
{
    link_.sequence = 7;
    // After the reset, the first frame sends sequence 1 whatever the counter held before. The
    // expected bytes pin every header byte and the one data byte.
    LinkResetSequence(&link_);
    const uint8_t request = 0xF0;
    ASSERT_EQ(LinkSendFrame(&link_, &request, 1), LINK_OK);
    const Bytes expected = {0xA5, 0x01, 0x01, 0x00, 0x80, 0x00, 0x01, 0x00,
                            0x00, 0x00, 0x00, 0x44, 0xD3, 0x76, 0xF0};
    EXPECT_EQ(PeerReadAll(), expected);
    EXPECT_EQ(link_.sequence, 1);
}

struct NoiseCase {
    const char* name;
    Bytes noise;
};

class FrameLinkNoiseTest : public FrameLinkTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(FrameLinkNoiseTest, AnswerFoundBehindNoise)
{
    // LinkReceiveFrame accepts only an answer whose sequence equals the link's counter. The noise
    // written before it must be skipped, including a complete frame carrying sequence 4.
    link_.sequence = 5;
    Bytes stale = BuildFrame(4, 0x00, Bytes{0xF1, 0x00, 0x99}.data(), 3);
    Bytes noise = GetParam().noise;
    if (noise.empty())
        noise = stale;   // the "stale answer" case
    PeerWrite(noise);
    PeerAnswer(5, {0xF1, 0x00, 0x42});
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(LinkReceiveFrame(&link_, buffer, &length, 500), LINK_OK);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(buffer[2], 0x42);
}

INSTANTIATE_TEST_SUITE_P(
    Resync, FrameLinkNoiseTest,
    ::testing::Values(
        NoiseCase{"Garbage", {0x00, 0x13, 0x37, 0xFF, 0x10}},
        NoiseCase{"StrayStartBytes", {0xA5, 0xA5, 0x01, 0xA5, 0x02, 0x03, 0xA5}},
        NoiseCase{"HalfHeader", {0xA5, 0x01, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00}},
        NoiseCase{"LongGarbage", Bytes(100, 0xA5)},
        NoiseCase{"StaleAnswer", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameLinkTest, OnlyStaleAnswerWaitsForTheWholeTimeOut)
{
    // The stale frame's data bytes are taken for the start of the next header, so the wait
    // ends with bytes in hand: a bad frame on TCP, a time-out on a serial line.
    for (uint32_t kind : {LINK_KIND_TCP, LINK_KIND_SERIAL}) {
        UseKind(kind);
        link_.sequence = 9;
        PeerAnswer(8, {0xF1, 0x00});
        uint8_t buffer[64];
        uint32_t length = sizeof buffer;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(LinkReceiveFrame(&link_, buffer, &length, 200),
                  kind == LINK_KIND_TCP ? LINK_BAD_FRAME : LINK_TIMEOUT);
        // Neither kind may give up early; each must wait at least the full 200 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
}

struct BadFrameCase {
    const char* name;
    uint32_t kind;
    bool zeroLength;   // else: data CRC broken
    uint8_t expected;
};

class FrameLinkBadFrameTest : public FrameLinkTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(FrameLinkBadFrameTest, EndsWithKindSpecificCode)
{
    const auto& c = GetParam();
    UseKind(c.kind);
    link_.sequence = 1;
    // A zero-length answer and a corrupted data CRC both end the same way: a bad frame on TCP, a
    // time-out on serial.
    if (c.zeroLength) {
        PeerAnswer(1, {});
    } else {
        Bytes frame = BuildFrame(1, 0x00, Bytes{0xF0, 0x00, 0x01}.data(), 3);
        // Flipping the last data byte leaves the header intact but makes the data CRC wrong.
        frame.back() ^= 0xFF;
        PeerWrite(frame);
    }
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(LinkReceiveFrame(&link_, buffer, &length, 300), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FrameLinkBadFrameTest,
    ::testing::Values(BadFrameCase{"ZeroLengthTcp", LINK_KIND_TCP, true, LINK_BAD_FRAME},
                      BadFrameCase{"ZeroLengthSerial", LINK_KIND_SERIAL, true, LINK_TIMEOUT},
                      BadFrameCase{"DataCrcTcp", LINK_KIND_TCP, false, LINK_BAD_FRAME},
                      BadFrameCase{"DataCrcSerial", LINK_KIND_SERIAL, false, LINK_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameLinkTest, OversizedAnswerEndsAtOnceWithoutReadingData)
{
    link_.sequence = 1;
    // The 100-byte answer cannot fit the 64-byte buffer. This is judged from the header alone,
    // well inside the time-out.
    PeerAnswer(1, Bytes(100, 0x55));
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LinkReceiveFrame(&link_, buffer, &length, 2000), LINK_TOO_LARGE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // The 100 data bytes are still waiting on the connection.
    uint8_t rest[200];
    // Reading the link's own end shows the data bytes were left on the connection.
    EXPECT_EQ(recv(link_.handle, rest, sizeof rest, MSG_DONTWAIT), 100);
}

TEST_F(FrameLinkTest, RetryAfterNegativeAnswersKeepsSequence)
{
    // The exchange raises the counter to 11 before sending. Each negative answer triggers a resend
    // with that same sequence, so three frames go out for one exchange.
    link_.sequence = 10;
    PeerAnswer(11, {0xF1, 0x00}, kFrameTypeNegative);
    PeerAnswer(11, {0xF1, 0x00}, kFrameTypeNegative);
    PeerAnswer(11, {0xF1, 0x00, 0x07});
    const uint8_t request = 0xF1;
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    ASSERT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 500, true, nullptr), LINK_OK);
    EXPECT_EQ(length, 3u);
    auto frames = SentFrames();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames)
        EXPECT_EQ(f.sequence, 11);
}

struct ExchangeFailureCase {
    const char* name;
    bool retry;
    int negativeAnswers;   // 0x81 frames queued before nothing more comes
    uint8_t expected;
    size_t framesSent;
};

class FrameLinkExchangeFailureTest : public FrameLinkTest,
                                     public ::testing::WithParamInterface<ExchangeFailureCase> {};

TEST_P(FrameLinkExchangeFailureTest, ResultAndAttempts)
{
    const auto& c = GetParam();
    for (int i = 0; i < c.negativeAnswers; ++i)
        PeerAnswer(1, {0xF1, 0x00}, kFrameTypeNegative);
    const uint8_t request = 0xF1;
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    EXPECT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 100, c.retry, nullptr), c.expected);
    EXPECT_EQ(SentFrames().size(), c.framesSent);
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, FrameLinkExchangeFailureTest,
    ::testing::Values(
        // Three negative answers: the exchange gives up and reports a time-out.
        ExchangeFailureCase{"NegativeEveryTime", true, 3, LINK_TIMEOUT, 3},
        ExchangeFailureCase{"NegativeWithoutRetry", false, 1, LINK_TIMEOUT, 1},
        ExchangeFailureCase{"SilentWithRetry", true, 0, LINK_TIMEOUT, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameLinkTest, WriteErrorReturnedAtOnce)
{
    // With the peer gone, the send fails and nothing is retried. The counter has already moved to
    // 1, so it advances before the send.
    close(peer_);
    peer_ = -1;
    // Sending into a closed pair fails with a write error, returned at once.
    const uint8_t request = 0xF1;
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    EXPECT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 100, true, nullptr), LINK_WRITE_ERROR);
    EXPECT_EQ(link_.sequence, 1);
}

TEST_F(FrameLinkTest, PeerClosingAfterRequestGivesSocketErrorOnce)
{
    const uint8_t request = 0xF1;
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    // A half-closed peer makes the receive read end of stream. The result is a socket error with
    // no resend, unlike a plain time-out.
    shutdown(peer_, SHUT_WR);   // the peer reads but will never answer: receive sees end of stream
    EXPECT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 500, true, nullptr), LINK_SOCKET_ERROR);
    EXPECT_EQ(SentFrames().size(), 1u);
}

TEST_F(FrameLinkTest, StopFlagWinsOverSuccess)
{
    PeerAnswer(1, {0xF1, 0x00});
    // The stop flag is already set and a valid answer is waiting, yet the exchange reports it was
    // stopped after its single send.
    StopFlag stop{1};
    const uint8_t request = 0xF1;
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    EXPECT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 500, true, &stop), LINK_STOPPED);
    EXPECT_EQ(SentFrames().size(), 1u);
}

TEST_F(FrameLinkTest, LargeFrameFromHeapAndNoMemory)
{
    Bytes data(40000);
    // Multiplying by 7 and truncating to a byte gives varied data, so the data CRC and the
    // byte-for-byte comparison mean something.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(LinkSendFrame(&link_, data.data(), static_cast<uint32_t>(data.size())), LINK_OK);
    Bytes wire = PeerReadAll();
    ASSERT_EQ(wire.size(), data.size() + kFrameHeaderSize);
    FRAME_HEADER h;
    ASSERT_TRUE(DecodeFrameHeader(wire.data(), h));
    EXPECT_EQ(h.length, 40000u);
    EXPECT_EQ(h.dataCrc, Crc16(0, data.data(), data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), wire.begin() + kFrameHeaderSize));

    // A failed heap allocation makes the send return no-memory before anything reaches the wire.
    LinkFailNextHeapAllocation();
    EXPECT_EQ(LinkSendFrame(&link_, data.data(), static_cast<uint32_t>(data.size())), LINK_NO_MEMORY);
    EXPECT_TRUE(PeerReadAll().empty());
    // The largest frame that fits the fixed buffer never touches the heap.
    LinkFailNextHeapAllocation();
    // Data that fills the fixed buffer exactly, header included, succeeds even though the next
    // heap allocation is set to fail.
    EXPECT_EQ(LinkSendFrame(&link_, data.data(), kFrameStackLimit - kFrameHeaderSize), LINK_OK);
}

TEST_F(FrameLinkTest, SequenceComparedModulo65536)
{
    // Past 65535 frames the 16-bit header field wraps; answers must still be accepted.
    link_.sequence = 65535;
    PeerAnswer(0, {0xF1, 0x00, 0x01});
    const uint8_t request = 0xF1;
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    ASSERT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 300, false, nullptr), LINK_OK);
    EXPECT_EQ(link_.sequence, 65536);
    // An answer left over from before the wrap is still recognised as stale.
    PeerAnswer(65535, {0xF1, 0x00, 0x02});
    PeerAnswer(1, {0xF1, 0x00, 0x03});
    length = sizeof answer;
    ASSERT_EQ(LinkExchange(&link_, &request, 1, answer, &length, 300, false, nullptr), LINK_OK);
    EXPECT_EQ(answer[2], 0x03);
}

TEST(LinkInitTest, RecordsAreClearedAndFilled)
{
    COMM_LINK link;
    // Filling the record with 0x5A shows that initialisation sets every field rather than relying
    // on a zeroed record.
    std::memset(&link, 0x5A, sizeof link);
    // "com12" gives port 12 and an empty device name. A baud rate of 0 selects 115200.
    LinkInitSerialByName(&link, "com12", 0);
    EXPECT_EQ(link.kind, LINK_KIND_SERIAL);
    EXPECT_EQ(link.handle, -1);
    EXPECT_EQ(link.sequence, 0);
    EXPECT_EQ(link.port, 12u);
    EXPECT_EQ(link.baud, 115200u);
    EXPECT_EQ(link.device[0], '\0');

    LinkInitSerialByName(&link, "/dev/ttyUSB3", 921600);
    EXPECT_STREQ(link.device, "/dev/ttyUSB3");
    EXPECT_EQ(link.baud, 921600u);

    LinkInitTcp(&link, "a-very-long-host-name-that-goes-on.example", 5000);
    EXPECT_EQ(link.kind, LINK_KIND_TCP);
    // The 42-character host name is cut to 29 characters.
    EXPECT_EQ(std::strlen(link.host), 29u);
    EXPECT_EQ(link.port, 5000u);

    link.sequence = 42;
    LinkClose(&link);   // closed link: nothing to close, sequence reset
    EXPECT_EQ(link.handle, -1);
    EXPECT_EQ(link.sequence, 0);
}

TEST(LinkInitTest, OpenFailuresReturnNegative)
{
    COMM_LINK link;
    LinkInitSerialByName(&link, "/dev/does-not-exist-tty", 115200);
    // A device that cannot be opened gives a negative result and leaves the handle at -1.
    EXPECT_LT(LinkOpen(&link), 0);
    EXPECT_EQ(link.handle, -1);
}

} // namespace
