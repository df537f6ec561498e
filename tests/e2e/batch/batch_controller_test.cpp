// The batch controller driven as its window drives it, a tick every 500 ms, against simulated
// terminals that come and go on pseudo-terminals named in "Ports".
#include "support/test_paths.h"
#include "batch_fixture.h"

#include "common/settings.h"
#include "common/strings.h"
#include "jobs/batchcontroller.h"
#include "link/portdiscovery.h"
#include "package/packagedocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Tick sleeps until the previous tick plus this interval, so a count of ticks converts to elapsed
// time: the four ticks after the downloads in the cyclic test span about two seconds.
constexpr auto kTick = std::chrono::milliseconds(500);

class SilentUi : public PackageUi {
public:
    // Every question gets its default answer: noIsDefault true yields false, false yields true,
    // and nothing is shown.
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

// SetTerminal always refuses and WriteAppLog reports success while storing nothing, so no test
// depends on what the host does.
class NoHost : public BatchHost {
public:
    bool SetTerminal(S_SET_TERMINAL&) override { return false; }
    bool WriteAppLog(S_SET_APP_LOG&) override { return true; }
};

// Keeps every report, in arrival order.
class Recorder : public BatchObserver {
public:
    // kind is one of "added", "changed", "removed", "started" or "ended"; report is filled only
    // for "ended", and row is the controller's row for the other four.
    struct Event {
        std::string kind;
        BATCH_ROW_VIEW row;
        BATCH_DOWNLOAD_REPORT report;
    };

    void RowAdded(const BATCH_ROW_VIEW& row) override { Add({"added", row, {}}); }
    void RowChanged(const BATCH_ROW_VIEW& row) override { Add({"changed", row, {}}); }
    void RowRemoved(const BATCH_ROW_VIEW& row) override { Add({"removed", row, {}}); }
    void DownloadStarted(const BATCH_ROW_VIEW& row) override { Add({"started", row, {}}); }
    void DownloadEnded(const BATCH_DOWNLOAD_REPORT& report) override
    {
        // The ended event gets a row holding just the port name, because Count, WaitFor and
        // IndexOf match on row.portName and would otherwise never find it.
        BATCH_ROW_VIEW row;
        row.portName = report.portName;
        Add({"ended", row, report});
    }

    // A linear scan under the mutex that counts events whose kind and port both match; Count and
    // Add share this lock because WaitFor polls while observer callbacks keep adding.
    int Count(const std::string& kind, const std::string& port)
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events_)
            n += e.kind == kind && e.row.portName == port ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& kind, const std::string& port, int count, int timeoutMs = 15000)
    {
        // The default of 15 s covers a whole demo download; the tests pass longer or shorter
        // limits where a job is slow or must stop quickly.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The loop ends on Count reaching or passing count, so extra events also satisfy it; it
        // polls every 20 ms and returns false only after the deadline.
        while (Count(kind, port) < count) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::vector<Event> Events()
    {
        // The copy is returned so Reports and IndexOf can scan without holding the lock.
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Reports keep arrival order, so [0] is the first job of that port that ended.
    std::vector<BATCH_DOWNLOAD_REPORT> Reports(const std::string& port)
    {
        std::vector<BATCH_DOWNLOAD_REPORT> out;
        for (const auto& e : Events())
            if (e.kind == "ended" && e.report.portName == port)
                out.push_back(e.report);
        return out;
    }
    // Index of the first event of a kind for a port, -1 when none.
    int IndexOf(const std::string& kind, const std::string& port)
    {
        // Each call takes its own snapshot; comparing two IndexOf results is sound here because
        // events are only ever appended, never reordered.
        auto events = Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind && events[i].row.portName == port)
                return static_cast<int>(i);
        return -1;
    }

private:
    // Add is the only writer of events_; every callback funnels through it under the lock.
    void Add(Event e)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

class BatchE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLanguage();
        // Node of the first user directory; AddFile drops every test file into it, so the
        // controller's tree has one item to download.
        user0_ = document_.Tree().EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST, 0);
    }

    void AddFile(const std::string& path) { document_.AddDroppedPath(user0_, path); }
    void AddDemoLibrary() { AddFile(std::string(TDTOOL_SOURCE_DIR) + "/samples/demo/libdemo.so"); }
    // A file of random bytes, so that compression does not shorten the transfer.
    void AddRandomFile(const std::string& name, size_t size)
    {
        std::string path = home_.File(name);
        // Fixed seed 7, so every run writes the same bytes; the char cast keeps the low 8 bits of
        // each 32-bit draw.
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        // The temporary stream is flushed and closed at the end of this statement, before AddFile
        // reads the path.
        std::ofstream(path, std::ios::binary) << bytes;
        AddFile(path);
    }

    std::unique_ptr<BatchController> MakeBatch(const BATCH_SETTINGS& settings = {})
    {
        // Built on the fixture's own tree, host and recorder; the filter text keeps the kind
        // before the parentheses, since "Pseudo terminal (COM2)" in the filter test still keeps
        // both COM1 and COM2.
        auto batch = std::make_unique<BatchController>(document_.Tree(), settings, host_, recorder_);
        batch->SetFilter(true, "Pseudo terminal (COM1)");
        return batch;
    }

    // One timer tick, then the wait until the next one is due.
    void Tick(BatchController& batch)
    {
        // On the first call lastTick_ is the zero time point, so next lies in the past and
        // sleep_until returns at once.
        auto next = lastTick_ + kTick;
        std::this_thread::sleep_until(next);
        batch.Tick();
        // Taken after batch.Tick returns, so the next tick comes 500 ms after this one finished,
        // not after it began.
        lastTick_ = Clock::now();
    }
    // Ticks until done() holds; false when it did not within maxTicks.
    bool TickUntil(BatchController& batch, const std::function<bool()>& done, int maxTicks = 40)
    {
        // done() is checked before each tick and once more after the last, so a condition already
        // true costs no tick; at most maxTicks ticks run.
        for (int i = 0; i < maxTicks; ++i) {
            if (done())
                return true;
            Tick(batch);
        }
        return done();
    }

    static std::optional<BATCH_ROW_VIEW> Row(BatchController& batch, const std::string& port,
                                             bool leaving = false)
    {
        // A port can have two rows at once, a leaving one still running a job and a present one;
        // leaving chooses which, and the first match in Rows order wins.
        for (const auto& row : batch.Rows())
            if (row.portName == port && row.leaving == leaving)
                return row;
        return std::nullopt;
    }
    static std::vector<std::string> Ports(BatchController& batch)
    {
        std::vector<std::string> ports;
        // Rows order is kept; the tests compare against ordered vectors, so they rely on the
        // controller listing rows by port.
        for (const auto& row : batch.Rows())
            ports.push_back(row.portName);
        return ports;
    }

    // Members are built in declaration order: home_ exists before rack_ takes its path, and ui_
    // before document_ is given it.
    TempHome home_;
    SilentUi ui_;
    PackageDocument document_{ui_};
    TASK_NODE* user0_ = nullptr;
    NoHost host_;
    Recorder recorder_;
    TerminalRack rack_{home_.Path()};
    Clock::time_point lastTick_{};
};

TEST_F(BatchE2eTest, CyclicModeDownloadsEveryNewTerminalOnceWithinTwoTicks)
{
    AddDemoLibrary();
    NamePortsInSettings(rack_, 1, 2);
    auto batch = MakeBatch();
    ASSERT_TRUE(batch->StartCycle());
    // A tick before any terminal exists, so the next tick is the first to see both ports.
    Tick(*batch);

    // Two adapters of the same description arrive together.
    ASSERT_TRUE(rack_.Plug(1)) << rack_.Sim(1).Error();
    ASSERT_TRUE(rack_.Plug(2)) << rack_.Sim(2).Error();
    Tick(*batch);
    EXPECT_EQ(Ports(*batch), (std::vector<std::string>{"COM1", "COM2"}));
    // The first tick that sees a port only adds its row; starting needs a second sighting.
    EXPECT_FALSE(Row(*batch, "COM1")->running);
    Tick(*batch);   // the second tick that sees them, at most a second after they came
    EXPECT_TRUE(Row(*batch, "COM1")->running || recorder_.Count("ended", "COM1") == 1);
    EXPECT_TRUE(Row(*batch, "COM2")->running || recorder_.Count("ended", "COM2") == 1);

    ASSERT_TRUE(recorder_.WaitFor("ended", "COM1", 1));
    ASSERT_TRUE(recorder_.WaitFor("ended", "COM2", 1));
    // Four more ticks, about two seconds, show a cycling controller does not restart a row that
    // has finished.
    for (int i = 0; i < 4; ++i)
        Tick(*batch);
    for (const char* port : {"COM1", "COM2"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(recorder_.Count("started", port), 1);
        EXPECT_EQ(recorder_.Reports(port).at(0).result, 0) << recorder_.Reports(port).at(0).errorText;
        EXPECT_EQ(Row(*batch, port)->resultText, "下载成功");
        EXPECT_EQ(Row(*batch, port)->colour, BatchRowColour::Success);
    }
    // rack_.Count counts frames of that command in one terminal's transcript: exactly one per
    // terminal after one download.
    EXPECT_EQ(rack_.Count(1, "0xFA"), 1u);
    EXPECT_EQ(rack_.Count(2, "0xFA"), 1u);

    // Unplugged and plugged in again: a new row, downloaded once more; the other stays idle.
    rack_.Unplug(1);
    // Unplug stops the simulator, which removes its link, so this tick drops COM1's row while
    // COM2's stays.
    Tick(*batch);
    EXPECT_EQ(Ports(*batch), (std::vector<std::string>{"COM2"}));
    ASSERT_TRUE(rack_.Plug(1)) << rack_.Sim(1).Error();
    // Up to 20 ticks for the replugged port to be seen twice, started and ended a second time.
    ASSERT_TRUE(TickUntil(*batch, [&] { return recorder_.Count("ended", "COM1") == 2; }, 20));
    Tick(*batch);
    Tick(*batch);
    EXPECT_EQ(recorder_.Count("started", "COM1"), 2);
    EXPECT_EQ(recorder_.Count("started", "COM2"), 1);
    // Sim(1) now names the new process, whose transcript holds only the second download, hence 1
    // and not 2.
    EXPECT_EQ(rack_.Count(1, "0xFA"), 1u);   // the new terminal's own transcript
    EXPECT_EQ(rack_.Count(2, "0xFA"), 1u);
    batch->Close();
    // Close leaves no rows behind.
    EXPECT_TRUE(batch->Rows().empty());
}

TEST_F(BatchE2eTest, RowOfAVanishedPortGoesAfterItsJobHasEnded)
{
    // 96 KiB of random bytes, together with 200 ms per answer, keep each transfer running long
    // enough for the ports to vanish mid-file.
    AddRandomFile("payload.bin", 96 * 1024);
    NamePortsInSettings(rack_, 1, 3);
    // Slow terminals: every data block is answered after 200 ms.
    const std::vector<std::string> slow = {"--answer-delay", "200", "--fault-cmd", "0xF5"};
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(rack_.Plug(n, slow)) << rack_.Sim(n).Error();
    auto batch = MakeBatch();
    ASSERT_TRUE(batch->StartCycle());
    ASSERT_TRUE(TickUntil(*batch, [&] { return batch->RunningJobs() == 3; }, 4));
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(rack_.Sim(n).WaitForFrames(6, 10000));   // well into the file

    // COM1's terminal dies with its adapter; COM3's port vanishes while its terminal would
    // still answer, so its job runs until the row stops it.
    rack_.Yank(1);
    rack_.RemoveLinkOnly(3);
    Tick(*batch);
    auto leaving = Row(*batch, "COM3", true);
    // Unless COM3's job already ended in this tick, its row must remain as a leaving row that is
    // still running.
    if (recorder_.Count("ended", "COM3") == 0) {
        ASSERT_TRUE(leaving.has_value());
        EXPECT_TRUE(leaving->running);
    }
    ASSERT_TRUE(TickUntil(*batch, [&] {
        return recorder_.Count("removed", "COM1") == 1 && recorder_.Count("removed", "COM3") == 1;
    }, 20));
    for (const char* port : {"COM1", "COM3"}) {
        SCOPED_TRACE(port);
        ASSERT_EQ(recorder_.Reports(port).size(), 1u);
        EXPECT_NE(recorder_.Reports(port)[0].result, 0);
        // The ended report must come before the row's removal: a row goes only after its job has
        // ended.
        EXPECT_LT(recorder_.IndexOf("ended", port), recorder_.IndexOf("removed", port));
    }
    EXPECT_TRUE(recorder_.Reports("COM3")[0].stopped);

    // The other row went on and finished.
    ASSERT_TRUE(recorder_.WaitFor("ended", "COM2", 1, 30000));
    EXPECT_EQ(recorder_.Reports("COM2")[0].result, 0) << recorder_.Reports("COM2")[0].errorText;
    // One more tick so the removed rows are gone from Rows before the port list is compared.
    Tick(*batch);
    EXPECT_EQ(Ports(*batch), (std::vector<std::string>{"COM2"}));
    EXPECT_EQ(batch->RunningJobs(), 0u);
    // COM3 never received that frame, so its job did not reach the end of the transfer.
    EXPECT_EQ(rack_.Count(3, "0xFA"), 0u);
    batch->Close();
}

TEST_F(BatchE2eTest, PortThatComesAndGoesQuicklyIsNeverStartedTwiceNorLeftBehind)
{
    AddDemoLibrary();
    NamePortsInSettings(rack_, 1, 1);
    auto batch = MakeBatch();
    ASSERT_TRUE(batch->StartCycle());
    Tick(*batch);

    // Between two ticks: never seen.
    ASSERT_TRUE(rack_.Plug(1));
    // Plugged and unplugged between two ticks: no tick ever sees the port.
    rack_.Unplug(1);
    Tick(*batch);
    EXPECT_TRUE(batch->Rows().empty());

    // Seen by one tick only: its row comes and goes without a download.
    ASSERT_TRUE(rack_.Plug(1));
    Tick(*batch);
    EXPECT_EQ(Ports(*batch), (std::vector<std::string>{"COM1"}));
    rack_.Unplug(1);
    // The second tick sees the port gone, so the single sighting never reaches the start that two
    // sightings need.
    Tick(*batch);
    EXPECT_TRUE(batch->Rows().empty());
    EXPECT_EQ(recorder_.Count("started", "COM1"), 0);
    EXPECT_EQ(rack_.Count(1, "0xF0"), 0u);

    // Staying, it is downloaded.
    ASSERT_TRUE(rack_.Plug(1));
    // Staying plugged, the port is seen twice and downloaded within ten ticks.
    ASSERT_TRUE(TickUntil(*batch, [&] { return recorder_.Count("ended", "COM1") == 1; }, 10));
    EXPECT_EQ(recorder_.Reports("COM1")[0].result, 0);
    EXPECT_EQ(recorder_.Count("started", "COM1"), 1);
    batch->Close();
}

TEST_F(BatchE2eTest, TerminalThatNeverAnswersIsStoppedAndNotStartedAgain)
{
    AddDemoLibrary();
    NamePortsInSettings(rack_, 1, 2);
    ASSERT_TRUE(rack_.Plug(1, {"--silent"}));
    ASSERT_TRUE(rack_.Plug(2, {"--silent"}));
    auto batch = MakeBatch();
    ASSERT_TRUE(batch->StartCycle());
    ASSERT_TRUE(TickUntil(*batch, [&] { return batch->RunningJobs() == 2; }, 4));
    // Three frames on COM1's silent terminal show its job is underway and waiting for answers when
    // it is stopped.
    ASSERT_TRUE(rack_.Sim(1).WaitForFrames(3, 10000));

    batch->StopRow(Row(*batch, "COM1")->id);
    ASSERT_TRUE(recorder_.WaitFor("ended", "COM1", 1, 5000));
    EXPECT_TRUE(recorder_.Reports("COM1")[0].stopped);
    // After a stop the row stays with the cancel text and can be downloaded again.
    EXPECT_EQ(Row(*batch, "COM1")->resultText, "用户取消了批量下载！");
    EXPECT_TRUE(Row(*batch, "COM1")->downloadEnabled);
    EXPECT_TRUE(Row(*batch, "COM2")->running);

    // Stopping the cycle stops the rest; nothing starts again.
    batch->StopCycle();
    // Cycling is off as soon as StopCycle returns, while COM2's job may still be ending.
    EXPECT_FALSE(batch->Cycling());
    ASSERT_TRUE(recorder_.WaitFor("ended", "COM2", 1, 5000));
    // Three ticks after both jobs ended show neither row is restarted.
    for (int i = 0; i < 3; ++i)
        Tick(*batch);
    EXPECT_EQ(recorder_.Count("started", "COM1"), 1);
    EXPECT_EQ(recorder_.Count("started", "COM2"), 1);
    EXPECT_EQ(batch->RunningJobs(), 0u);
    EXPECT_EQ(rack_.Count(1, "0xFA"), 0u);
    batch->Close();
}

TEST_F(BatchE2eTest, FilterKeepsOnlyThePortsOfTheChosenAdapterKind)
{
    AddDemoLibrary();
    NamePortsInSettings(rack_, 1, 2);
    // A character device that is no pseudo-terminal lists as another kind of port.
    WriteSettingText(kPortsSection, "COM7", "/dev/null");
    ASSERT_TRUE(rack_.Plug(1));
    ASSERT_TRUE(rack_.Plug(2));
    auto batch = MakeBatch();

    struct Case {
        bool enabled;
        const char* text;
        std::vector<std::string> ports;
    };
    const Case cases[] = {
        {true, "Pseudo terminal (COM2)", {"COM1", "COM2"}},
        {true, "Serial port (COM7)", {"COM7"}},
        {true, "NoSuchAdapter (COM1)", {}},
        {false, "NoSuchAdapter (COM1)", {"COM1", "COM2", "COM7"}},
    };
    // Each case sets the filter and ticks once, so Rows reflects the new filter before comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(batch->SetFilter(c.enabled, c.text));
        Tick(*batch);
        std::vector<std::string> ports = Ports(*batch);
        // With the filter off the machine's real serial ports appear too; only the three named
        // ports are compared.
        if (!c.enabled)   // the machine's own serial ports, if any, come too
            ports.erase(std::remove_if(ports.begin(), ports.end(),
                                       [](const std::string& p) { return p != "COM1" && p != "COM2" && p != "COM7"; }),
                        ports.end());
        EXPECT_EQ(ports, c.ports);
    }

    // Cycling with a filter that matches nothing: no row, no terminal touched.
    ASSERT_TRUE(batch->SetFilter(true, "NoSuchAdapter (COM1)"));
    ASSERT_TRUE(batch->StartCycle());
    // SetFilter returns false while cycling, so the filter stays "NoSuchAdapter (COM1)".
    EXPECT_FALSE(batch->SetFilter(false, ""));   // locked while cycling
    for (int i = 0; i < 3; ++i)
        Tick(*batch);
    EXPECT_TRUE(batch->Rows().empty());
    EXPECT_TRUE(rack_.Sim(1).Frames().empty());
    EXPECT_TRUE(rack_.Sim(2).Frames().empty());
    batch->Close();
    // Close stores the filter under BatchDown/ComFilter; the value is the one set before cycling,
    // because the call during cycling was refused.
    EXPECT_EQ(ReadSettingText("BatchDown", "ComFilter", ""), "NoSuchAdapter (COM1)");
}

TEST_F(BatchE2eTest, FlowNumbersDisableTheCycleAndRowsStartWithEnter)
{
    AddDemoLibrary();
    NamePortsInSettings(rack_, 1, 2);
    ASSERT_TRUE(rack_.Plug(1));
    ASSERT_TRUE(rack_.Plug(2));
    BATCH_SETTINGS settings;
    settings.useFlowNumber = true;
    settings.flowNumberFormat = "FN-*";
    auto batch = MakeBatch(settings);
    // With flow numbers on, the cycle is not allowed and StartCycle fails.
    EXPECT_FALSE(batch->CycleAllowed());
    EXPECT_FALSE(batch->StartCycle());
    Tick(*batch);
    // Two ticks, enough for a cycle to start a row, yet no job runs: rows wait for their flow
    // number.
    Tick(*batch);
    EXPECT_EQ(batch->RunningJobs(), 0u);
    const uint64_t com1 = Row(*batch, "COM1")->id, com2 = Row(*batch, "COM2")->id;
    EXPECT_TRUE(Row(*batch, "COM1")->flowNumberVisible);
    // The first row gets focus so its flow number can be typed first.
    EXPECT_EQ(batch->RowToFocus(), com1);

    batch->SetFlowNumber(com1, "FN-0042");
    // "FN-0042" fits "FN-*", so Enter starts COM1's job and moves focus to COM2's row.
    BATCH_FLOW_ENTER entered = batch->FlowNumberEntered(com1);
    EXPECT_TRUE(entered.started);
    EXPECT_EQ(entered.focusRow, com2);
    ASSERT_TRUE(recorder_.WaitFor("ended", "COM1", 1));
    EXPECT_EQ(recorder_.Reports("COM1")[0].result, 0) << recorder_.Reports("COM1")[0].errorText;
    std::string setting;
    // The last frame with that command wins; its decoded text must carry the flow number in the
    // setting XML.
    for (const auto& f : rack_.Sim(1).Frames())
        if (f["command"] == "0xA5")
            setting = f["decoded"].value("text", "");
    EXPECT_EQ(setting, "<setting><production-number>FN-0042</production-number></setting>");

    batch->SetFlowNumber(com2, "X-1");
    // "X-1" does not fit "FN-*", so Enter starts nothing, and even after a tick COM2's terminal
    // has received no frame.
    EXPECT_FALSE(batch->FlowNumberEntered(com2).started);
    Tick(*batch);
    EXPECT_TRUE(rack_.Sim(2).Frames().empty());
    batch->Close();
}

} // namespace
