// The batch download's controller where no terminal needs to answer: the port filter, the
// rows' end texts, the start counters of cyclic mode and the flow-number focus rule. Ports are
// real pseudo-terminals named in the "Ports" section; a job started on one handshakes into the
// void until it is stopped.
#include "common/settings.h"
#include "common/strings.h"
#include "jobs/batchcontroller.h"
#include "jobs/batchports.h"
#include "link/portdiscovery.h"
#include "package/packagedocument.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

TEST(BatchPortFilter, ChosenFriendlyNameKeepsThePortsOfThatAdapterKind)
{
    const std::vector<std::string> present = {
        "USB Serial Port (COM5)", "FT232R USB UART (COM3)", "USB Serial Port (COM12)",
        "Dual (A) port (COM9)", "USB Serial Port (COM5)",
    };
    struct Case {
        const char* filterText;
        const char* filter;
        std::vector<std::string> ports;
    };
    const Case cases[] = {
        {"USB Serial Port (COM5)", "USB Serial Port (", {"COM5", "COM12"}},
        {"FT232R USB UART (COM3)", "FT232R USB UART (", {"COM3"}},
        // Cut after the last "(", so parentheses inside the description stay part of it.
        {"Dual (A) port (COM9)", "Dual (A) port (", {"COM9"}},
        // Typed without a port: a prefix as it stands.
        {"USB", "USB", {"COM5", "COM12"}},
        {"NoSuchAdapter (COM1)", "NoSuchAdapter (", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filterText);
        std::string filter = CutPortFilter(c.filterText);
        EXPECT_EQ(filter, c.filter);
        std::vector<std::string> ports;
        FillPortListFrom(ports, present, true, filter);
        EXPECT_EQ(ports, c.ports);
    }
}

TEST(BatchRowText, EndOfJob)
{
    ResetLanguage();
    struct Case {
        const char* name;
        bool stopped;
        bool report;
        int32_t result;
        const char* errorText;
        bool shown;
        std::string text;
        BatchRowColour colour;
    };
    const Case cases[] = {
        {"Success", false, true, 0, "", true, "下载成功", BatchRowColour::Success},
        {"FailureWithReason", false, true, 3, "下载文件失败,\r\n超时", true, "下载失败，原因：下载文件失败,超时",
         BatchRowColour::Failure},
        {"FailureWithoutReason", false, true, 255, "", true, "下载失败，原因：下载工具返回错误 [255]",
         BatchRowColour::Failure},
        {"StoppedByTheOperator", true, true, 12, "x", true, "用户取消了批量下载！", BatchRowColour::Failure},
        {"StoppedBetweenSteps", true, true, 0, "", true, "用户取消了批量下载！", BatchRowColour::Failure},
        {"StoppedWithoutReport", true, false, 12, "x", false, "", BatchRowColour::Neutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        BatchRowColour colour = BatchRowColour::Neutral;
        EXPECT_EQ(BatchRowEndText(c.stopped, c.report, c.result, c.errorText, text, colour), c.shown);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(colour, c.colour);
    }
}

class NoHost : public BatchHost {
public:
    bool SetTerminal(S_SET_TERMINAL&) override { return false; }
    bool WriteAppLog(S_SET_APP_LOG&) override { return false; }
};

// Counts what the controller reports, per port.
class CountingObserver : public BatchObserver {
public:
    void RowAdded(const BATCH_ROW_VIEW& row) override { Count("added", row.portName); }
    void RowChanged(const BATCH_ROW_VIEW&) override {}
    void RowRemoved(const BATCH_ROW_VIEW& row) override { Count("removed", row.portName); }
    void DownloadStarted(const BATCH_ROW_VIEW& row) override { Count("started", row.portName); }
    void DownloadEnded(const BATCH_DOWNLOAD_REPORT& report) override
    {
        Count(report.stopped ? "stopped" : "ended", report.portName);
    }

    int Events(const std::string& kind, const std::string& port)
    {
        std::lock_guard lock(mutex_);
        return counts_[kind + " " + port];
    }
    bool WaitFor(const std::string& kind, const std::string& port, int count, int timeoutMs = 5000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return counts_[kind + " " + port] >= count; });
    }

private:
    void Count(const std::string& kind, const std::string& port)
    {
        std::lock_guard lock(mutex_);
        ++counts_[kind + " " + port];
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
};

class SilentUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

class BatchControllerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguage(); }

    // A pseudo-terminal shows up as COMn.
    void Plug(int number)
    {
        auto pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty->Ok());
        std::string link = home_.File("port" + std::to_string(number));
        ASSERT_TRUE(pty->MakeLink(link));
        ASSERT_TRUE(WriteSettingText(kPortsSection, "COM" + std::to_string(number), link));
        ptys_[number] = std::move(pty);
    }
    void Unplug(int number) { ptys_.erase(number); }

    std::unique_ptr<BatchController> MakeBatch(const BATCH_SETTINGS& settings)
    {
        auto batch = std::make_unique<BatchController>(document_.Tree(), settings, host_, observer_);
        batch->SetFilter(true, "Pseudo terminal (COM1)");
        return batch;
    }

    // The present (not leaving) row of a port.
    static std::optional<BATCH_ROW_VIEW> Row(BatchController& batch, const std::string& port)
    {
        for (const auto& row : batch.Rows())
            if (row.portName == port && !row.leaving)
                return row;
        return std::nullopt;
    }
    static uint64_t IdOf(BatchController& batch, const std::string& port)
    {
        auto row = Row(batch, port);
        return row ? row->id : 0;
    }

    TempHome home_;
    SilentUi ui_;
    PackageDocument document_{ui_};
    NoHost host_;
    CountingObserver observer_;
    std::map<int, std::unique_ptr<PtyPair>> ptys_;
};

TEST_F(BatchControllerTest, CyclicModeStartsEachPortOnceWhileItStaysPlugged)
{
    auto batch = MakeBatch(BATCH_SETTINGS{});
    Plug(1);
    batch->Tick();
    batch->Tick();
    // Outside cyclic mode a new row waits.
    ASSERT_TRUE(Row(*batch, "COM1").has_value());
    EXPECT_EQ(Row(*batch, "COM1")->startCounter, 1);
    EXPECT_EQ(observer_.Events("started", "COM1"), 0);

    ASSERT_TRUE(batch->StartCycle());
    batch->Tick();
    ASSERT_TRUE(observer_.WaitFor("started", "COM1", 1));
    EXPECT_EQ(Row(*batch, "COM1")->startCounter, 0);

    // A port that arrives during cyclic mode starts at the second tick that finds it.
    Plug(2);
    batch->Tick();
    EXPECT_EQ(Row(*batch, "COM2")->startCounter, 1);
    EXPECT_FALSE(Row(*batch, "COM2")->running);
    batch->Tick();
    ASSERT_TRUE(observer_.WaitFor("started", "COM2", 1));
    for (int i = 0; i < 4; ++i)
        batch->Tick();
    EXPECT_EQ(observer_.Events("started", "COM1"), 1);
    EXPECT_EQ(observer_.Events("started", "COM2"), 1);

    // Unplugged while its job runs: the row stays, leaving, until the job has ended.
    Unplug(1);
    batch->Tick();
    ASSERT_TRUE(observer_.WaitFor("removed", "COM1", 1));
    EXPECT_EQ(observer_.Events("stopped", "COM1"), 1);
    EXPECT_FALSE(Row(*batch, "COM1").has_value());
    EXPECT_EQ(batch->Rows().size(), 1u);

    // Plugged in again, it is a new row and is downloaded once more.
    Plug(1);
    batch->Tick();
    batch->Tick();
    ASSERT_TRUE(observer_.WaitFor("started", "COM1", 2));
    batch->Tick();
    EXPECT_EQ(observer_.Events("started", "COM1"), 2);

    // Stopping the cycle stops every job and reports it.
    batch->StopCycle();
    ASSERT_TRUE(observer_.WaitFor("stopped", "COM1", 2));
    ASSERT_TRUE(observer_.WaitFor("stopped", "COM2", 1));
    for (const auto& row : batch->Rows()) {
        EXPECT_EQ(row.resultText, "用户取消了批量下载！") << row.portName;
        EXPECT_EQ(row.colour, BatchRowColour::Failure);
        EXPECT_TRUE(row.downloadEnabled);
        EXPECT_FALSE(row.stopEnabled);
    }
    batch->Close();
    EXPECT_EQ(batch->RunningJobs(), 0u);
    EXPECT_TRUE(batch->Rows().empty());
}

TEST_F(BatchControllerTest, EnterInTheFlowNumberMovesTheFocusToTheNextRowThatNeedsOne)
{
    for (int n = 1; n <= 4; ++n)
        Plug(n);
    BATCH_SETTINGS settings;
    settings.useFlowNumber = true;
    settings.flowNumberFormat = "FN-[0-9][0-9][0-9]";
    auto batch = MakeBatch(settings);
    EXPECT_FALSE(batch->CycleAllowed());
    EXPECT_FALSE(batch->StartCycle());
    batch->Tick();
    const uint64_t com1 = IdOf(*batch, "COM1"), com2 = IdOf(*batch, "COM2"),
                   com3 = IdOf(*batch, "COM3"), com4 = IdOf(*batch, "COM4");
    ASSERT_TRUE(com1 && com2 && com3 && com4);
    batch->SetFlowNumber(com1, "FN-001");
    batch->SetFlowNumber(com3, "bad");
    batch->SetFlowNumber(com4, "FN-004");

    EXPECT_EQ(batch->RowToFocus(), com2);            // empty
    EXPECT_EQ(batch->NextFocusRow(com2), com3);      // wrong
    EXPECT_EQ(batch->NextFocusRow(com3), com2);      // around the end, past the good ones

    // A wrong number is refused in red and its edit keeps the focus, text selected.
    BATCH_FLOW_ENTER refused = batch->FlowNumberEntered(com3);
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(refused.focusRow, com3);
    EXPECT_TRUE(refused.selectText);
    std::optional<BATCH_ROW_VIEW> row3 = Row(*batch, "COM3");
    ASSERT_TRUE(row3);
    EXPECT_EQ(row3->resultText, "流程号格式错误");
    EXPECT_EQ(row3->hint, "流程号格式错误");
    EXPECT_EQ(row3->colour, BatchRowColour::Failure);
    EXPECT_FALSE(batch->StartRow(com2));             // no number at all

    // A good one starts the row and sends the focus on.
    BATCH_FLOW_ENTER entered = batch->FlowNumberEntered(com1);
    EXPECT_TRUE(entered.started);
    EXPECT_EQ(entered.focusRow, com2);
    ASSERT_TRUE(observer_.WaitFor("started", "COM1", 1));
    EXPECT_FALSE(Row(*batch, "COM1")->flowNumberEnabled);

    batch->SetFlowNumber(com2, "  FN-002 ");
    entered = batch->FlowNumberEntered(com2);
    EXPECT_TRUE(entered.started);
    EXPECT_EQ(entered.focusRow, com3);

    batch->Close();
    EXPECT_EQ(batch->RunningJobs(), 0u);
    EXPECT_EQ(observer_.Events("stopped", "COM1"), 1);
    EXPECT_EQ(observer_.Events("stopped", "COM2"), 1);
    EXPECT_EQ(ReadSettingText("BatchDown", "ComFilter", ""), "Pseudo terminal (COM1)");
}

} // namespace
