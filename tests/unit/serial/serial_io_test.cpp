// Reading and writing a serial port, with a pty standing in for the device.
#include "link/commlink.h"
#include "link/serialport.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// All 256 values in order, so NUL, CR, LF, the XON/XOFF characters and the signal characters all
// pass through.
std::string AllByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

class SerialIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        handle = SerialOpenDevice(pty.SlavePath().c_str(), 115200);
        ASSERT_GE(handle, 0);
    }
    // Also runs when SetUp failed and the handle is still -1, which SerialClose accepts as a
    // no-op.
    void TearDown() override { SerialClose(handle); }

    // Reads from the port until count bytes came or timeoutMs passed.
    std::string ReadPort(size_t count, int timeoutMs)
    {
        std::string got;
        const auto start = Clock::now();
        uint8_t buffer[4096];
        // One SerialRead may return only part of what was written, so reads repeat until the count
        // or the deadline. A 0 return keeps looping, and an error stops with whatever came so far.
        while (got.size() < count && MsSince(start) < timeoutMs) {
            // Asks for no more than the buffer holds and no more than is still missing, so bytes
            // for a later read are not taken.
            uint32_t want = static_cast<uint32_t>(std::min(sizeof(buffer), count - got.size()));
            int32_t n = SerialRead(handle, buffer, want);
            if (n < 0)
                break;
            got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
        return got;
    }

    TempHome home;
    PtyPair pty;
    int32_t handle = -1;
};

// Raw mode: every byte value passes unchanged both ways (no CR/LF translation, no XON/XOFF,
// no signal characters, no echo).
TEST_F(SerialIoTest, EveryByteValuePassesUnchangedBothWays)
{
    const std::string bytes = AllByteValues();
    ASSERT_TRUE(pty.Write(bytes));
    EXPECT_EQ(ReadPort(bytes.size(), 2000), bytes);

    ASSERT_EQ(SerialWrite(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(pty.Read(bytes.size(), 2000), bytes);
    // Any extra byte within 50 ms means echo or output translation, such as CR added before LF.
    EXPECT_EQ(pty.Read(1, 50), "") << "the port echoed or added bytes";
}

TEST_F(SerialIoTest, NullBufferReportsBytesWaiting)
{
    // A null buffer with count 0 returns the number of bytes waiting without taking them, and is 0
    // on a fresh port.
    EXPECT_EQ(SerialRead(handle, nullptr, 0), 0);
    ASSERT_TRUE(pty.Write("abcdef"));
    int32_t waiting = 0;
    const auto start = Clock::now();
    // The pty may deliver the six bytes in pieces, so the count is polled with short waits until
    // all have come.
    while ((waiting = SerialRead(handle, nullptr, 0)) < 6 && MsSince(start) < 2000)
        SerialLinkWait(handle, 10);
    EXPECT_EQ(waiting, 6);
    uint8_t buffer[16];
    // Taking 4 of 6 leaves 2 waiting; a larger buffer then gets just those 2.
    EXPECT_EQ(SerialRead(handle, buffer, 4), 4) << "stops at the requested count";
    EXPECT_EQ(SerialRead(handle, nullptr, 0), 2);
    EXPECT_EQ(SerialRead(handle, buffer, sizeof(buffer)), 2);
}

TEST_F(SerialIoTest, ReadWithoutDataReturnsZeroAfterShortTimeout)
{
    uint8_t buffer[50];
    const auto start = Clock::now();
    // With nothing to read the result is 0, not an error. By the stated rule, 50 bytes give about
    // 60 ms.
    EXPECT_EQ(SerialRead(handle, buffer, sizeof(buffer)), 0);
    EXPECT_LT(MsSince(start), 1000) << "the read time-out is 10 ms plus 1 ms per byte";
}

// Bytes that come within the total time-out are returned; once they stop, the read ends after
// the short gap instead of waiting out the total (2 s for 2000 bytes).
TEST_F(SerialIoTest, ReadReturnsLateBytesAfterTheGapNotTheTotal)
{
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Write("late");
    });
    uint8_t buffer[2000];
    const auto start = Clock::now();
    int32_t n = SerialRead(handle, buffer, sizeof(buffer));
    int64_t elapsed = MsSince(start);
    writer.join();
    // The guard keeps the string constructor from getting a negative length if the read failed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? n : 0), "late");
    EXPECT_LT(elapsed, 1500);
}

TEST_F(SerialIoTest, LinkReceiveTakesWhatIsThereWithoutWaiting)
{
    uint8_t buffer[64];
    // n is in and out: the buffer size goes in and the received count comes back, so it is reset
    // before every call.
    uint32_t n = sizeof(buffer);
    // With nothing waiting the call returns at once with LINK_TIMEOUT and a count of 0.
    EXPECT_EQ(SerialLinkReceive(handle, buffer, &n), LINK_TIMEOUT);
    EXPECT_EQ(n, 0u);

    ASSERT_TRUE(pty.Write("frame"));
    SerialLinkWait(handle, 2000);
    n = sizeof(buffer);
    ASSERT_EQ(SerialLinkReceive(handle, buffer, &n), LINK_OK);
    std::string got(reinterpret_cast<char*>(buffer), n);
    // The pty may hand the bytes over in more than one piece.
    while (got.size() < 5) {
        SerialLinkWait(handle, 1000);
        n = sizeof(buffer);
        ASSERT_EQ(SerialLinkReceive(handle, buffer, &n), LINK_OK);
        got.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(got, "frame");
}

TEST_F(SerialIoTest, LinkWaitReturnsWhenDataArrives)
{
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.Write("x");
    });
    const auto start = Clock::now();
    SerialLinkWait(handle, 5000);
    int64_t elapsed = MsSince(start);
    writer.join();
    // The byte comes after 50 ms; a bound well under the 5000 ms limit shows the wait ended on
    // data, not on time.
    EXPECT_LT(elapsed, 4000);
    EXPECT_EQ(SerialRead(handle, nullptr, 0), 1);
}

TEST_F(SerialIoTest, LargeWriteCompletesWhileFarEndDrains)
{
    std::string data(64 * 1024, '\0');
    // The pattern varies within and across 256-byte blocks, so lost, repeated or reordered chunks
    // change the content.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::string received;
    // The reader starts before the write so the pty keeps draining and the write can finish.
    std::thread drain([&] { received = pty.Read(data.size(), 20000); });
    int32_t written = SerialWrite(handle, reinterpret_cast<const uint8_t*>(data.data()),
                                  static_cast<uint32_t>(data.size()));
    drain.join();
    EXPECT_EQ(written, static_cast<int32_t>(data.size()));
    // Compared with EXPECT_TRUE so a failure prints the size, not 64 KiB of data.
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes, content differs";

    std::thread drainAgain([&] { received = pty.Read(data.size(), 20000); });
    // SerialLinkSend reports a complete send of the same data as LINK_OK.
    EXPECT_EQ(SerialLinkSend(handle, reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size())),
              LINK_OK);
    drainAgain.join();
    EXPECT_TRUE(received == data);
}

// The far end never reads: the write must give up after its zero-progress limit instead of
// looping for ever, and report how much went out.
TEST_F(SerialIoTest, WriteToStalledPortEndsWithShortCount)
{
    const std::string data(1024 * 1024, 'z');
    const auto start = Clock::now();
    int32_t written = SerialWrite(handle, reinterpret_cast<const uint8_t*>(data.data()),
                                  static_cast<uint32_t>(data.size()));
    EXPECT_LT(MsSince(start), 15000);
    EXPECT_GT(written, 0);
    // With no reader the write stops short: some bytes went into the pty buffer, but not all of
    // them.
    EXPECT_LT(written, static_cast<int32_t>(data.size()));

    const auto sendStart = Clock::now();
    // The buffer is still full, so even 4096 bytes fail and must also end in bounded time.
    EXPECT_EQ(SerialLinkSend(handle, reinterpret_cast<const uint8_t*>(data.data()), 4096),
              LINK_WRITE_ERROR);
    EXPECT_LT(MsSince(sendStart), 15000);
}

// The far side going away (an adapter unplugged) is a read error, not "nothing arrived".
TEST_F(SerialIoTest, HangupIsReportedAsReadAndWriteError)
{
    // Closing the master hangs up the slave, as an unplugged adapter would.
    pty.CloseMaster();
    const auto start = Clock::now();
    SerialLinkWait(handle, 3000);
    EXPECT_LT(MsSince(start), 2000) << "waiting on a hung-up port returns at once";

    uint8_t buffer[16] = {};
    uint32_t n = sizeof(buffer);
    EXPECT_EQ(SerialLinkReceive(handle, buffer, &n), LINK_READ_ERROR);
    EXPECT_EQ(n, 0u);
    // Both a read and a query of bytes waiting report the hangup as a negative value.
    EXPECT_LT(SerialRead(handle, buffer, sizeof(buffer)), 0);
    EXPECT_LT(SerialRead(handle, nullptr, 0), 0);
    EXPECT_EQ(SerialLinkSend(handle, buffer, sizeof(buffer)), LINK_WRITE_ERROR);
}

TEST_F(SerialIoTest, PurgeDiscardsPendingInput)
{
    ASSERT_TRUE(pty.Write("stale"));
    const auto start = Clock::now();
    // Waits until all five bytes are in the port's input; bytes arriving after the purge would
    // otherwise be read below.
    while (SerialRead(handle, nullptr, 0) < 5 && MsSince(start) < 2000)
        SerialLinkWait(handle, 10);
    SerialPurgeRx(handle);
    EXPECT_EQ(SerialRead(handle, nullptr, 0), 0);
    ASSERT_TRUE(pty.Write("new"));
    // The purge leaves the port usable for data that comes afterwards.
    EXPECT_EQ(ReadPort(3, 2000), "new");
}

TEST(SerialInvalidHandle, EveryCallFailsOrDoesNothing)
{
    uint8_t buffer[4] = {1, 2, 3, 4};
    uint32_t n = sizeof(buffer);
    EXPECT_LT(SerialRead(-1, buffer, sizeof(buffer)), 0);
    EXPECT_LT(SerialRead(-1, nullptr, 0), 0);
    // Write and SetBaud return exactly -1, while reads only have to be negative.
    EXPECT_EQ(SerialWrite(-1, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(SerialSetBaud(-1, 115200), -1);
    EXPECT_EQ(SerialLinkReceive(-1, buffer, &n), LINK_READ_ERROR);
    EXPECT_EQ(SerialLinkSend(-1, buffer, sizeof(buffer)), LINK_WRITE_ERROR);
    // These return nothing; the test only needs them to return without harm on a bad handle.
    SerialPurgeRx(-1);
    SerialPurgeTx(-1);
    SerialClose(-1);
}

} // namespace
