// The frame link against a real simulated terminal (tdsim) over a pseudo-terminal and over TCP
// on 127.0.0.1: what the tool puts on the wire, and how it copes with what comes back.
#include "link/commlink.h"
#include "support/tdsim_process.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Transport { Pty, Tcp };

using Clock = std::chrono::steady_clock;

// Size of answer_ and the default capacity handed to LinkExchange; a smaller capacity can be
// passed to make the answer too large.
constexpr uint32_t kAnswerCapacity = 64;
// Generous enough for a loaded build machine, short enough to keep the suite quick.
constexpr uint32_t kShortTimeoutMs = 300;
// Used where an answer is expected; kShortTimeoutMs is used where a time-out is expected and the
// elapsed time is measured against it.
constexpr uint32_t kHandshakeTimeoutMs = 2000;

// Gives the instantiated tests the suffixes "Pty" and "Tcp" in place of the parameter index.
std::string TransportName(const testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Pty ? "Pty" : "Tcp";
}

// Whole milliseconds on the steady clock, truncated toward zero, so an EXPECT_GE against a
// time-out only passes once that many full milliseconds have gone by.
int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Lowercase hex SHA-1 of the data, in the form compared with the "dataSha1" field tdsim records;
// the 20-byte digest gives 40 characters.
std::string Sha1Hex(const std::vector<uint8_t>& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
    std::string text;
    // Two hex digits plus the terminating NUL that snprintf writes.
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        text += two;
    }
    return text;
}

// Each test calls Start first, then Handshake and the checks; tests that loop call Start again
// after LinkClose, and TearDown closes link_ once more at the end.
class LinkWire : public testing::TestWithParam<Transport> {
protected:
    void Start(const std::vector<std::string>& extra = {})
    {
        // The transport chooses tdsim's first arguments; the extra fault options go after --quiet.
        std::vector<std::string> args = GetParam() == Transport::Pty
                                            ? std::vector<std::string>{"--pty"}
                                            : std::vector<std::string>{"--tcp", "127.0.0.1:0"};
        args.push_back("--quiet");
        args.insert(args.end(), extra.begin(), extra.end());
        // Assigning a new simulator destroys the one from an earlier Start in the same test.
        sim_ = std::make_unique<TdsimProcess>(args);
        // A fatal assertion here only leaves Start, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(sim_->Started()) << sim_->Error();
        // link_ is set up from the running simulator before it is opened.
        sim_->InitLink(&link_);
        ASSERT_GE(LinkOpen(&link_), 0) << "cannot open the link to " << sim_->FirstLine();
    }

    void TearDown() override { LinkClose(&link_); }

    bool Serial() const { return GetParam() == Transport::Pty; }

    // One handshake request (the single byte 0xF0); answer_ holds the answer.
    uint8_t Handshake(uint32_t timeoutMs, bool retry, const StopFlag* stop = nullptr,
                      uint32_t capacity = kAnswerCapacity)
    {
        const uint8_t request = 0xF0;
        // The buffer is always kAnswerCapacity bytes long; answerLength_ goes in as the capacity
        // the link may fill and comes back as the answer's length.
        answer_.assign(kAnswerCapacity, 0);
        answerLength_ = capacity;
        // Returns the link status code (LINK_OK, LINK_TIMEOUT, ...) and leaves the answer in
        // answer_.
        return LinkExchange(&link_, &request, 1, answer_.data(), &answerLength_, timeoutMs,
                            retry, stop);
    }

    // A good handshake answer echoes the request byte 0xF0 first and carries status 0x00 second.
    void ExpectHandshakeAnswer() const
    {
        // Stops this helper only; the failure still marks the test.
        ASSERT_GE(answerLength_, 2u);
        EXPECT_EQ(answer_[0], 0xF0);
        EXPECT_EQ(answer_[1], 0x00) << "status of the answer";
    }

    std::unique_ptr<TdsimProcess> sim_;
    // Value-initialised, so it is zeroed before Start sets it up.
    COMM_LINK link_{};
    std::vector<uint8_t> answer_;
    uint32_t answerLength_ = 0;
};

// Runs every LinkWire test once over the pty and once over TCP.
INSTANTIATE_TEST_SUITE_P(Transports, LinkWire, testing::Values(Transport::Pty, Transport::Tcp),
                         TransportName);

TEST_P(LinkWire, FirstHandshakeFrameHasTheKnownBytes)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_OK);
    ExpectHandshakeAnswer();

    // tdsim's record of every frame it took in, with fields such as header, data, sequence and
    // faults.
    nlohmann::json frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The header and data hex of the first frame must match these bytes exactly.
    EXPECT_EQ(frames[0]["header"].get<std::string>() + frames[0]["data"].get<std::string>(),
              "A50101008000010000000044D376F0");
    EXPECT_EQ(sim_->Errors().size(), 0u) << "tdsim rejected bytes the tool sent";
    // Stop must report exit status 0.
    EXPECT_EQ(sim_->Stop(), 0) << "tdsim ends cleanly on SIGTERM";
}

TEST_P(LinkWire, ConversationsFollowOneAnother)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Three conversations, each on a freshly reopened link; each must get an answer, and tdsim
    // must record exactly three frames, one per conversation.
    for (int conversation = 0; conversation < 3; ++conversation) {
        ASSERT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_OK) << "conversation " << conversation;
        ExpectHandshakeAnswer();
        LinkClose(&link_);
        ASSERT_GE(LinkOpen(&link_), 0) << "reopen after conversation " << conversation;
    }
    EXPECT_EQ(sim_->Frames().size(), 3u);
}

// Noise of these sizes, full of 0xA5 and 0xA5 0x01 false starts, precedes every answer: shorter
// than a header, exactly one, just over one, and many headers long.
TEST_P(LinkWire, GarbageBeforeAnswersIsSkipped)
{
    // The seed is the same string as the size, so each noise pattern is the same on every run.
    for (const char* noise : {"1", "14", "15", "300"}) {
        SCOPED_TRACE(std::string("garbage ") + noise);
        ASSERT_NO_FATAL_FAILURE(Start({"--garbage", noise, "--seed", noise}));
        for (int request = 1; request <= 4; ++request) {
            ASSERT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_OK) << "request " << request;
            ExpectHandshakeAnswer();
        }
        nlohmann::json frames = sim_->Frames();
        // Four frames for four requests means no garbage made the link send a request twice.
        ASSERT_EQ(frames.size(), 4u) << "no request was repeated";
        EXPECT_EQ(frames[3]["sequence"], 4);
        // Only the first frame is marked as met by garbage.
        EXPECT_EQ(frames[0]["faults"], nlohmann::json::array({"garbage"}));
        LinkClose(&link_);
    }
}

TEST_P(LinkWire, StaleAnswerIsPassedOver)
{
    // Each answer is preceded by a stale answer and five bytes of noise.
    ASSERT_NO_FATAL_FAILURE(Start({"--stale-answer", "--garbage", "5"}));
    for (int request = 1; request <= 3; ++request) {
        ASSERT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_OK);
        ExpectHandshakeAnswer(); // the stale answer carries status 0xEE
    }
    EXPECT_EQ(sim_->Frames().size(), 3u);
}

// Only the stale answer comes: the receiver ignores it and waits out the whole time-out. The
// stale frame's last bytes were taken as the start of a header, so on TCP the time-out counts
// as an incomplete frame (2); a serial line reports it as 1.
TEST_P(LinkWire, StaleAnswerAloneEndsInTimeOut)
{
    // With the real answer dropped, only the stale one arrives.
    ASSERT_NO_FATAL_FAILURE(Start({"--stale-answer", "--drop", "1"}));
    const auto start = Clock::now();
    EXPECT_EQ(Handshake(kShortTimeoutMs, false), Serial() ? LINK_TIMEOUT : LINK_BAD_FRAME);
    // The receiver waited the full time-out.
    EXPECT_GE(MsSince(start), kShortTimeoutMs);
    nlohmann::json frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["answers"], 1) << "the stale answer was sent";
}

TEST_P(LinkWire, NegativeFirstAnswerIsRetriedWithTheSameSequence)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--negative-first"}));
    // retry is true, so the refused first attempt is sent again.
    ASSERT_EQ(Handshake(kHandshakeTimeoutMs, true), LINK_OK);
    ExpectHandshakeAnswer();

    nlohmann::json frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["faults"], nlohmann::json::array({"negative"}));
    EXPECT_EQ(frames[1]["faults"], nlohmann::json::array());
    EXPECT_EQ(frames[0]["sequence"], 1);
    EXPECT_EQ(frames[1]["sequence"], 1) << "the retry repeats the sequence number";
    // The retry's header bytes are identical to the first attempt's.
    EXPECT_EQ(frames[0]["header"], frames[1]["header"]);

    // The next request moves on to the next sequence number and is refused first again.
    ASSERT_EQ(Handshake(kHandshakeTimeoutMs, true), LINK_OK);
    // Frames() returns everything recorded so far, so the second request adds frames 2 and 3.
    frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2]["sequence"], 2);
    EXPECT_EQ(frames[3]["sequence"], 2);
}

TEST_P(LinkWire, NegativeAnswerWithoutRetryIsReportedAsTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--negative-first"}));
    // Without retry, LinkExchange turns the refusal into LINK_TIMEOUT, and only one frame reaches
    // tdsim.
    EXPECT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_TIMEOUT);
    EXPECT_EQ(sim_->Frames().size(), 1u);

    // The frame receiver itself tells a negative answer apart.
    const uint8_t request = 0xF0;
    // The next request is refused again; sending and receiving directly shows the receiver
    // returning LINK_NEGATIVE, which LinkExchange reported as a time-out.
    ASSERT_EQ(LinkSendFrame(&link_, &request, 1), LINK_OK);
    uint32_t length = kAnswerCapacity;
    answer_.assign(kAnswerCapacity, 0);
    EXPECT_EQ(LinkReceiveFrame(&link_, answer_.data(), &length, kHandshakeTimeoutMs),
              LINK_NEGATIVE);
}

TEST_P(LinkWire, DroppedAnswerTimesOutAndTheRetrySucceeds)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--drop", "1"}));
    const auto start = Clock::now();
    // The first answer is dropped; the retry after the short time-out gets the answer.
    ASSERT_EQ(Handshake(kShortTimeoutMs, true), LINK_OK);
    ExpectHandshakeAnswer();
    EXPECT_GE(MsSince(start), kShortTimeoutMs) << "the first attempt waited out its time-out";

    nlohmann::json frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["faults"], nlohmann::json::array({"drop"}));
    EXPECT_EQ(frames[1]["sequence"], frames[0]["sequence"]);
    // tdsim marks the second frame as a retransmission with the same sequence number.
    EXPECT_TRUE(frames[1]["retransmission"].get<bool>());
}

TEST_P(LinkWire, SilentTerminalTimesOutAfterEveryAttempt)
{
    // Expected number of attempts: one without retry, three with it.
    struct CASE {
        bool retry;
        size_t attempts;
    };
    for (CASE c : {CASE{false, 1}, CASE{true, 3}}) {
        SCOPED_TRACE(c.retry ? "with retry" : "without retry");
        ASSERT_NO_FATAL_FAILURE(Start({"--silent"}));
        const auto start = Clock::now();
        EXPECT_EQ(Handshake(kShortTimeoutMs, c.retry), LINK_TIMEOUT);
        const int64_t elapsed = MsSince(start);
        // For three attempts of 300 ms this is at least 900 ms.
        EXPECT_GE(elapsed, static_cast<int64_t>(c.attempts * kShortTimeoutMs));
        // Upper bound with 1500 ms slack, for example under 2400 ms for three attempts.
        EXPECT_LT(elapsed, static_cast<int64_t>(c.attempts * kShortTimeoutMs + 1500));
        // The last frame may be recorded only after the exchange has returned, so wait for all of
        // them.
        ASSERT_TRUE(sim_->WaitForFrames(c.attempts, 2000));
        nlohmann::json frames = sim_->Frames();
        ASSERT_EQ(frames.size(), c.attempts);
        for (const auto& frame : frames)
            EXPECT_EQ(frame["sequence"], 1);
        LinkClose(&link_);
    }
}

// Answers whose header is good but whose data is not: 2 on TCP, reported as 1 on a serial line.
TEST_P(LinkWire, SpoiltAnswersEndTheReceive)
{
    struct CASE {
        const char* kind;
        bool waitsForData;   // the receiver waits for data that never comes
    };
    // zero-length and data-crc answers end the receive as soon as they are read; a truncated one
    // leaves the receiver waiting out the time-out.
    for (CASE c : {CASE{"zero-length", false}, CASE{"data-crc", false}, CASE{"truncated", true}}) {
        SCOPED_TRACE(c.kind);
        ASSERT_NO_FATAL_FAILURE(Start({"--bad-answer", c.kind}));
        const auto start = Clock::now();
        EXPECT_EQ(Handshake(kShortTimeoutMs, false), Serial() ? LINK_TIMEOUT : LINK_BAD_FRAME);
        if (c.waitsForData)
            EXPECT_GE(MsSince(start), kShortTimeoutMs);
        else
            EXPECT_LT(MsSince(start), kShortTimeoutMs) << "ends as soon as the frame is read";
        LinkClose(&link_);
    }
}

TEST_P(LinkWire, SpoiltFirstAnswerIsRetried)
{
    // --fault-limit 1 spoils only the first answer.
    ASSERT_NO_FATAL_FAILURE(Start({"--bad-answer", "data-crc", "--fault-limit", "1"}));
    // The spoilt data-crc answer ends the first attempt without waiting, and the retry gets a good
    // answer.
    ASSERT_EQ(Handshake(kShortTimeoutMs, true), LINK_OK);
    ExpectHandshakeAnswer();
    nlohmann::json frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 2u);
    // The retry repeats the first attempt's sequence number.
    EXPECT_EQ(frames[1]["sequence"], frames[0]["sequence"]);
}

TEST_P(LinkWire, AnswerLargerThanTheBufferIsRefusedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto start = Clock::now();
    // A capacity of 4 is smaller than the answer, so the exchange returns LINK_TOO_LARGE.
    EXPECT_EQ(Handshake(kHandshakeTimeoutMs, false, nullptr, 4), LINK_TOO_LARGE);
    // It must end in under half the time-out, here 1000 ms.
    EXPECT_LT(MsSince(start), kHandshakeTimeoutMs / 2);
    // The unread data is skipped over by the next receive.
    ASSERT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_OK);
    ExpectHandshakeAnswer();
}

TEST_P(LinkWire, StopFlagWinsEvenAfterSuccess)
{
    // "--quiet" stands for no fault; the second case makes the first answer negative.
    for (const char* fault : {"--quiet", "--negative-first"}) {
        SCOPED_TRACE(fault);
        ASSERT_NO_FATAL_FAILURE(Start({fault}));
        // The flag is already set before the call, yet one request still goes out.
        StopFlag stop{1};
        // The stop is reported even when that attempt got an answer, and no retry follows.
        EXPECT_EQ(Handshake(kHandshakeTimeoutMs, true, &stop), LINK_STOPPED);
        ASSERT_TRUE(sim_->WaitForFrames(1, 2000));
        EXPECT_EQ(sim_->Frames().size(), 1u) << "no further attempt after the stop";
        LinkClose(&link_);
    }
}

TEST_P(LinkWire, LargeFrameArrivesIntact)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The first byte is fixed at 0x5A; the others follow i*7 + i/251 truncated to a byte, so they
    // do not simply repeat every 256 bytes.
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    data[0] = 0x5A;
    ASSERT_EQ(LinkSendFrame(&link_, data.data(), static_cast<uint32_t>(data.size())), LINK_OK);
    // Writing 40000 bytes can take a while, hence the longer 5000 ms wait.
    ASSERT_TRUE(sim_->WaitForFrames(1, 5000));
    nlohmann::json frame = sim_->Frames()[0];
    EXPECT_EQ(frame["length"], 40000);
    // tdsim records only part of the data (dataTruncated), so the whole frame is checked through
    // its SHA-1.
    EXPECT_EQ(frame["dataSha1"], Sha1Hex(data));
    EXPECT_TRUE(frame["dataTruncated"].get<bool>());
    EXPECT_EQ(sim_->Errors().size(), 0u);
}

TEST_P(LinkWire, LargeFrameWithoutMemorySendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<uint8_t> data(40000, 0x11);
    // The next heap allocation fails, so the large send must return LINK_NO_MEMORY.
    LinkFailNextHeapAllocation();
    EXPECT_EQ(LinkSendFrame(&link_, data.data(), static_cast<uint32_t>(data.size())),
              LINK_NO_MEMORY);
    LinkResetSequence(&link_);
    ASSERT_EQ(Handshake(kHandshakeTimeoutMs, false), LINK_OK);
    nlohmann::json frames = sim_->Frames();
    ASSERT_EQ(frames.size(), 1u);
    // tdsim recorded only the handshake, not part of the 40000-byte frame.
    EXPECT_EQ(frames[0]["command"], "0xF0");
    EXPECT_EQ(sim_->Errors().size(), 0u) << "no partial frame reached the terminal";
}

// A socket error ends the exchange at once, retry or not. When the terminal only stops
// sending (half-close), a retry would still reach it; it records none.
TEST(LinkWireTcp, PeerLostMidExchangeIsNotRetried)
{
    // Two ways to lose the peer: tdsim hangs up on its own, or a silent tdsim is killed once the
    // request has arrived.
    for (const char* way : {"--hang-up", "kill"}) {
        SCOPED_TRACE(way);
        const bool kill = std::string(way) == "kill";
        TdsimProcess sim({"--tcp", "127.0.0.1:0", kill ? "--silent" : "--hang-up"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        COMM_LINK link;
        sim.InitLink(&link);
        ASSERT_GE(LinkOpen(&link), 0);
        // The killer waits for the first frame before killing, so the request reaches tdsim before
        // the socket breaks.
        std::thread killer;
        if (kill) {
            killer = std::thread([&sim] {
                if (sim.WaitForFrames(1, 5000))
                    sim.Kill();
            });
        }
        const uint8_t request = 0xF0;
        uint8_t answer[kAnswerCapacity];
        uint32_t length = sizeof(answer);
        const auto start = Clock::now();
        // retry is true and the time-out is 5000 ms, yet the call must return LINK_SOCKET_ERROR in
        // under 2500 ms.
        const uint8_t code = LinkExchange(&link, &request, 1, answer, &length, 5000, true, nullptr);
        const int64_t elapsed = MsSince(start);
        // Joined before anything else so the thread never outlives sim.
        if (killer.joinable())
            killer.join();
        EXPECT_EQ(code, LINK_SOCKET_ERROR);
        EXPECT_LT(elapsed, 2500) << "ended on the socket error, not a time-out";
        LinkClose(&link);
        if (!kill) {
            // Everything the tool sent is recorded before tdsim sees the connection end.
            EXPECT_TRUE(sim.WaitForEvents("disconnected", 1, 2000)) << sim.Stderr();
        }
        // Exactly one frame: no retry reached tdsim in either case.
        EXPECT_EQ(sim.Frames().size(), 1u);
        if (!kill) {
            // The terminal takes the next connection after the one it closed.
            ASSERT_GE(LinkOpen(&link), 0);
            EXPECT_EQ(LinkSendFrame(&link, &request, 1), LINK_OK);
            EXPECT_TRUE(sim.WaitForFrames(2, 2000));
            LinkClose(&link);
        }
    }
}

TEST(LinkWirePty, SymbolicLinkLeadsToTheTerminal)
{
    // The process id keeps the symlink path apart from that of other test processes running at the
    // same time.
    const std::string linkPath = (std::filesystem::temp_directory_path() /
                                  ("tdsim-link-" + std::to_string(getpid())))
                                     .string();
    {
        TdsimProcess sim({"--pty", "--quiet", "--link", linkPath});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        // The symlink points at the pty path tdsim reports.
        EXPECT_EQ(std::filesystem::read_symlink(linkPath).string(), sim.Path());
        COMM_LINK link;
        // The link is opened through the symlink by name at 115200 bit/s instead of through
        // InitLink.
        LinkInitSerialByName(&link, linkPath.c_str(), 115200);
        ASSERT_GE(LinkOpen(&link), 0);
        const uint8_t request = 0xF0;
        uint8_t answer[kAnswerCapacity];
        uint32_t length = sizeof(answer);
        EXPECT_EQ(LinkExchange(&link, &request, 1, answer, &length, 2000, false, nullptr), LINK_OK);
        LinkClose(&link);
        EXPECT_EQ(sim.Stop(), 0);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(linkPath)) << "removed when tdsim ends";
}

// Line-rate emulation: at 38400 bit/s a 4000-byte request cannot be taken in faster than
// 3840 bytes per second, so its answer cannot come back within about a second.
TEST(LinkWirePty, LineRateEmulationPacesTheLine)
{
    // tdsim paces the line at 38400 bit/s, and the link is set up at the same rate.
    TdsimProcess sim({"--pty", "--quiet", "--baud", "38400"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link, 38400);
    ASSERT_GE(LinkOpen(&link), 0);
    // 4000 bytes with 0xF0 as the command byte.
    std::vector<uint8_t> request(4000, 0x33);
    request[0] = 0xF0;
    uint8_t answer[kAnswerCapacity];
    uint32_t length = sizeof(answer);
    const auto start = Clock::now();
    const uint8_t code = LinkExchange(&link, request.data(), static_cast<uint32_t>(request.size()),
                                      answer, &length, 5000, false, nullptr);
    const int64_t elapsed = MsSince(start);
    EXPECT_EQ(code, LINK_OK);
    // 4014 bytes at 3840 bytes per second take about 1.05 s, so at least 1000 ms.
    EXPECT_GE(elapsed, 1000) << "4014 bytes at 3840 bytes/s";
    LinkClose(&link);
}

// After the terminal accepts a new bit rate (0xF7) the line runs at that rate: the pty's speed
// changes and the emulated pace follows (1014 bytes at 9600 bit/s take over a second, at
// 115200 under 0.1 s). The end of the conversation brings back the start-up rate.
TEST(LinkWirePty, BitRateSwitchRetunesTheLine)
{
    TdsimProcess sim({"--pty", "--quiet", "--baud", "115200"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_GE(LinkOpen(&link), 0);
    const uint8_t setBaud[] = {0xF7, 0x80, 0x25, 0x00, 0x00}; // 9600
    uint8_t answer[kAnswerCapacity];
    uint32_t length = sizeof(answer);
    ASSERT_EQ(LinkExchange(&link, setBaud, sizeof(setBaud), answer, &length, 2000, false, nullptr),
              LINK_OK);
    // The answer has six bytes: command echo, status 0x00, then the four rate bytes of the
    // request.
    ASSERT_EQ(length, 6u);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 6),
              (std::vector<uint8_t>{0xF7, 0x00, 0x80, 0x25, 0x00, 0x00}));
    // Wait until tdsim has switched, so tcgetattr sees the new speed.
    ASSERT_TRUE(sim.WaitForEvents("baud", 1, 2000));
    termios line{};
    // link.handle is the pty descriptor, whose output speed must now be 9600.
    ASSERT_EQ(tcgetattr(link.handle, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));

    // 1000 data bytes make a 1014-byte frame; at 960 bytes per second that is about 1.06 s.
    std::vector<uint8_t> request(1000, 0x44);
    request[0] = 0x5A;
    length = sizeof(answer);
    const auto start = Clock::now();
    EXPECT_EQ(LinkExchange(&link, request.data(), static_cast<uint32_t>(request.size()), answer,
                           &length, 5000, false, nullptr),
              LINK_OK);
    EXPECT_GE(MsSince(start), 1000);

    // The conversation is ended without waiting for an answer; the second "baud" event shows the
    // start-up rate is back.
    const uint8_t endConversation[] = {0xFA, 0x00};
    ASSERT_EQ(LinkSendFrame(&link, endConversation, sizeof(endConversation)), LINK_OK);
    ASSERT_TRUE(sim.WaitForEvents("baud", 2, 2000));
    ASSERT_EQ(tcgetattr(link.handle, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
    LinkClose(&link);
}

} // namespace
