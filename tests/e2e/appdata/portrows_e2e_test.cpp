// The port list of the read-configuration page without its window: rows for the simulated
// terminals named as ports, following them as they are plugged in and out while it runs.
#include "../batch/batch_fixture.h"

#include "appdata/portrowscontroller.h"
#include "common/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

std::string Text(StringId id) { return LoadStr(id); }

// Records what a page would show.
class PageRecorder : public PortRowsObserver {
public:
    // Every callback is stored as one short string, so tests can compare or count events.
    void RowAdded(const PORT_ROW_VIEW& row) override { Add("added " + row.portName); }
    void RowRemoved(uint64_t row) override { Add("removed " + std::to_string(row)); }
    void RowSelected(uint64_t row) override { Add("selected " + std::to_string(row)); }
    void RunningChanged(bool running) override { Add(running ? "running" : "idle"); }

    // Returns a copy taken under the lock, because observer calls may come from job threads while
    // the test reads.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count(const std::string& event)
    {
        const auto events = Events();
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }

private:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class LabelHost : public PortRowsHost {
public:
    // The comma expression counts the label and then answers 1 for every print.
    int PrintLabel(int kind, const std::string&) override { return ++printed, 1; }
    std::atomic<int> printed{0};
};

class PortRowsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguage(); }

    // The pointer points into rows_, which is refreshed on every call, so it is valid only until
    // the next Row call; it is null when the port has no row.
    const PORT_ROW_VIEW* Row(const std::string& port)
    {
        rows_ = page_->Rows();
        for (const PORT_ROW_VIEW& row : rows_)
            if (row.portName == port)
                return &row;
        return nullptr;
    }
    // Ticks every 100 ms until the port's row shows status.
    bool TickUntilStatus(const std::string& port, const std::string& status, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            page_->Tick();
            const PORT_ROW_VIEW* row = Row(port);
            if (row && row->status == status && !row->jobRunning)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Does not tick and does not ask the job to end, so it suits jobs that keep retrying; it gives
    // up after about 10 s.
    bool WaitForStatus(const std::string& port, const std::string& status)
    {
        for (int i = 0; i < 100; ++i) {
            const PORT_ROW_VIEW* row = Row(port);
            if (row && row->status == status)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::vector<std::string> Ports()
    {
        std::vector<std::string> ports;
        for (const PORT_ROW_VIEW& row : page_->Rows())
            ports.push_back(row.portName);
        return ports;
    }

    TempHome home_;
    // Member order matters: the controller is built after the lock, host and recorder it refers
    // to, and it is destroyed before them.
    TerminalRack rack_{home_.Path()};
    std::mutex listLock_;
    LabelHost host_;
    PageRecorder recorder_;
    std::unique_ptr<PortRowsController> page_ =
        std::make_unique<PortRowsController>(RowJobKind::ReadConfig, listLock_, host_, recorder_);
    std::vector<PORT_ROW_VIEW> rows_;
};

TEST_F(PortRowsTest, RowsFollowPortsWhileThePageRuns)
{
    // Ports 1 to 3 are named COM1 to COM3, but only plugged terminals get rows.
    NamePortsInSettings(rack_, 1, 3);
    ASSERT_TRUE(rack_.Plug(1, {"--sn", "ONE"})) << rack_.Sim(1).Error();
    ASSERT_TRUE(rack_.Plug(2, {"--sn", "TWO"})) << rack_.Sim(2).Error();
    page_->Start({"", true});
    // The rows exist right after Start; COM3 is named but empty and has none.
    EXPECT_EQ(Ports(), (std::vector<std::string>{"COM1", "COM2"}));
    const std::string success = Text(StringId::S_START_PRINT_LABLE_SUCCESS);
    ASSERT_TRUE(TickUntilStatus("COM1", success));
    ASSERT_TRUE(TickUntilStatus("COM2", success));
    EXPECT_EQ(Row("COM2")->serialNumber, "TWO");
    EXPECT_NE(page_->ConfigBlock(Row("COM1")->row).find("SN=ONE"), std::string::npos);
    // One label for each terminal read.
    EXPECT_EQ(host_.printed, 2);
    // Every job has read once and ended, and the page still runs until it is stopped.
    EXPECT_EQ(page_->RunningJobs(), 0u);
    EXPECT_TRUE(page_->Running());

    // A terminal plugged in while running is read; one unplugged loses its row.
    ASSERT_TRUE(rack_.Plug(3, {"--sn", "THREE"})) << rack_.Sim(3).Error();
    ASSERT_TRUE(TickUntilStatus("COM3", success));
    EXPECT_EQ(Row("COM3")->serialNumber, "THREE");
    rack_.Unplug(1);
    // The unplugged terminal's row goes away on the next tick.
    page_->Tick();
    EXPECT_EQ(Ports(), (std::vector<std::string>{"COM2", "COM3"}));
    // COM3's row has been selected exactly once over the whole run.
    EXPECT_EQ(recorder_.Count("selected " + std::to_string(Row("COM3")->row)), 1u);

    page_->Stop();
    EXPECT_FALSE(page_->Running());
    // After the stop, a new terminal gets no row.
    ASSERT_TRUE(rack_.Plug(1)) << rack_.Sim(1).Error();
    page_->Tick();
    EXPECT_EQ(Ports(), (std::vector<std::string>{"COM2", "COM3"}));
    const auto events = recorder_.Events();
    // Stop ends the running state once, and nothing after it reports running again.
    EXPECT_EQ(recorder_.Count("running"), 1u);
    EXPECT_EQ(recorder_.Count("idle"), 1u);
    EXPECT_EQ(events.back(), "idle");
}

TEST_F(PortRowsTest, StopWhileJobsWaitForTheirPortsEndsTheRunningState)
{
    NamePortsInSettings(rack_, 1, 1);
    // The terminal never answers the handshake: the job keeps trying until stopped.
    ASSERT_TRUE(rack_.Plug(1, {"--silent"})) << rack_.Sim(1).Error();
    page_->Start({});
    // The status shows while the job is still retrying, so the check waits only for the status and
    // does not wait for the job to end.
    ASSERT_TRUE(WaitForStatus("COM1", Text(StringId::S_HAND_SHAKE_FAILED)));
    EXPECT_EQ(page_->RunningJobs(), 1u);
    page_->Stop();
    // The running state may end some time after Stop returns; the check polls for up to 5 s.
    for (int i = 0; i < 50 && page_->Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(page_->Running());
    EXPECT_EQ(recorder_.Events().back(), "idle");
}

TEST_F(PortRowsTest, StartWithoutPortsEntersAndLeavesTheRunningState)
{
    // With no ports named, Start enters and leaves the running state at once and adds no rows.
    page_->Start({});
    EXPECT_TRUE(page_->Rows().empty());
    EXPECT_FALSE(page_->Running());
    EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"running", "idle"}));
}

} // namespace
