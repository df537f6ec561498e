// The new-port watcher against pty ports and an owner that answers like a window would.
#include "link/portdiscovery.h"
#include "link/portwatch.h"
#include "link/serialport.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Takes the offers of one port (by number), declines the others, and keeps the links it took.
class RecordingOwner : public PortWatchOwner {
public:
    RecordingOwner(int acceptPort, int answerAfterAcceptedPass)
        : acceptPort_(acceptPort), answerAfterAcceptedPass_(answerAfterAcceptedPass)
    {
    }
    ~RecordingOwner() override
    {
        for (auto& link : taken_)
            LinkClose(&link);
    }

    int PostAndWait(int message, COMM_LINK* link) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        if (message == kPortWatchAccepted)
            return answerAfterAcceptedPass_;
        if (message != kPortWatchOffer)
            return 0;
        if (!link || link->handle < 0)
            return 1;
        offers_.push_back(static_cast<int>(link->port));
        if (static_cast<int>(link->port) != acceptPort_)
            return 1;
        taken_.push_back(*link);
        return 0;
    }

    size_t OffersOf(int port)
    {
        std::lock_guard lock(mutex_);
        return std::count(offers_.begin(), offers_.end(), port);
    }
    // Every message received, in order.
    std::vector<int> Messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The first link taken; handle -1 when none was.
    COMM_LINK TakenLink()
    {
        std::lock_guard lock(mutex_);
        if (!taken_.empty())
            return taken_.front();
        COMM_LINK none{};
        none.handle = -1;
        return none;
    }

    bool WaitForOffers(int port, size_t count, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (OffersOf(port) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return OffersOf(port) >= count;
    }

private:
    std::mutex mutex_;
    int acceptPort_;
    int answerAfterAcceptedPass_;
    std::vector<int> messages_;
    std::vector<int> offers_;
    std::vector<COMM_LINK> taken_;
};

// Runs the watcher thread; the destructor stops it if the test did not.
class WatcherRun {
public:
    explicit WatcherRun(PortWatchOwner& owner)
        : thread_([this, &owner] {
              PortWatchThread(&run_, &owner);
              finished_ = true;
          })
    {
    }
    ~WatcherRun() { Stop(); }

    void Stop()
    {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    bool WaitFinished(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!finished_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return finished_;
    }

private:
    std::atomic<bool> run_{true};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

class PortWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        port = ParsePortName(PortAlias(pty.SlavePath()));
        ASSERT_GT(port, 0);
    }

    TempHome home;
    PtyPair pty;
    int port = 0;
};

// Once taken, the port is in use, so later passes cannot open it and do not offer it again.
TEST_F(PortWatchTest, OffersOpenedPortOnceAndStopsOnRunFlag)
{
    RecordingOwner owner(port, 0);
    WatcherRun watcher(owner);
    ASSERT_TRUE(owner.WaitForOffers(port, 1, 3000ms));
    std::this_thread::sleep_for(500ms); // several more passes
    EXPECT_EQ(owner.OffersOf(port), 1u);

    // The link the owner took is open at 115200 bit/s and works.
    COMM_LINK link = owner.TakenLink();
    ASSERT_GE(link.handle, 0);
    ASSERT_NE(link.send, nullptr);
    EXPECT_EQ(link.baud, 115200u);
    EXPECT_EQ(SerialGetBaud(link.handle), 115200);
    const uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(link.send(link.handle, hello, sizeof(hello)), LINK_OK);
    EXPECT_EQ(pty.Read(2, 2000), "hi");

    auto start = std::chrono::steady_clock::now();
    watcher.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    auto messages = owner.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), kPortWatchStarted);
    EXPECT_EQ(messages.back(), kPortWatchEnded);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kPortWatchAccepted), 1);
}

// A declined port is closed again by the watcher, so it is offered again on a later pass
// and can be opened by anyone once the watcher stopped.
TEST_F(PortWatchTest, DeclinedPortIsClosedAndOfferedAgain)
{
    RecordingOwner owner(-1, 0);
    {
        WatcherRun watcher(owner);
        EXPECT_TRUE(owner.WaitForOffers(port, 2, 3000ms));
    }
    auto messages = owner.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kPortWatchAccepted), 0);
    EXPECT_EQ(messages.back(), kPortWatchEnded);
    int32_t handle = SerialOpenByName(PortNameFromNumber(static_cast<unsigned>(port)).c_str(),
                                      115200);
    EXPECT_GE(handle, 0) << "the watcher left the port open";
    SerialClose(handle);
}

TEST_F(PortWatchTest, NonZeroAnswerAfterAcceptedPassEndsTheWatch)
{
    RecordingOwner owner(port, 1);
    WatcherRun watcher(owner);
    ASSERT_TRUE(watcher.WaitFinished(3000ms)) << "the watcher kept running";
    auto messages = owner.Messages();
    std::vector<int> own;
    for (int m : messages)
        if (m != kPortWatchOffer)
            own.push_back(m);
    EXPECT_EQ(own, (std::vector<int>{kPortWatchStarted, kPortWatchAccepted, kPortWatchEnded}));
    EXPECT_EQ(owner.OffersOf(port), 1u);
}

} // namespace
