// PortMonitor: arrival and removal of ports, seen through pty entries.
#include "link/portdiscovery.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PortEvent {
    std::string port;
    bool arrived;
    bool operator==(const PortEvent&) const = default;
};

// Collects the monitor's reports (they come on the monitor's thread).
class EventLog {
public:
    void Add(const std::string& port, bool arrived)
    {
        std::lock_guard lock(mutex_);
        events_.push_back({port, arrived});
        changed_.notify_all();
    }

    // Waits until the event was reported; false after timeoutMs.
    bool WaitFor(const PortEvent& event, int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

    size_t CountFor(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        return std::count_if(events_.begin(), events_.end(),
                             [&](const PortEvent& e) { return e.port == port; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PortEvent> events_;
};

TEST(PortMonitor, ReportsPtyEntryAppearingAndDisappearing)
{
    TempHome home;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string link = home.File("sim");
    const std::string name = PortAlias(link); // named in the table, not present yet

    EventLog log;
    {
        PortMonitor monitor([&](const std::string& port, bool arrived) { log.Add(port, arrived); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(log.CountFor(name), 0u) << "reported before anything changed";

        // The rescan runs every 500 ms; allow for a loaded machine.
        ASSERT_TRUE(pty.MakeLink(link));
        EXPECT_TRUE(log.WaitFor({name, true}, 2000)) << "arrival not reported";
        pty.RemoveLink();
        EXPECT_TRUE(log.WaitFor({name, false}, 2000)) << "removal not reported";
    } // the destructor stops and joins the thread
    EXPECT_EQ(log.CountFor(name), 2u) << "each change reported once";
}

TEST(PortMonitor, PortsPresentAtStartAreTheBaseline)
{
    TempHome home;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string name = PortAlias(pty.SlavePath());
    EventLog log;
    PortMonitor monitor([&](const std::string& port, bool arrived) { log.Add(port, arrived); },
                        50);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log.CountFor(name), 0u);
}

} // namespace
