// The download job driven in-process by an owner of the test's own, against the simulated
// terminal: the steps whose inputs the command line does not expose.
#include "support/test_paths.h"
#include "commands/commandcore.h"
#include "common/strings.h"
#include "jobs/treejobowner.h"
#include "package/packagedocument.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Answers every question with its default, for example false when noIsDefault is true, and
// discards all messages, so the job never waits on a person.
class SilentUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

// The mutex guards everything below because the test thread reads the texts and result while the
// job reports them; WaitEnded blocks on the condition variable until JobEnded sets ended_.
class RecordingOwner : public TreeJobOwner {
public:
    explicit RecordingOwner(TaskTree& tree) : TreeJobOwner(tree) {}

    void JobStarted(THREAD_PARAM&) override {}
    void Progress(const PROGRESS_MSG& msg) override
    {
        std::lock_guard lock(mutex_);
        texts_.push_back(msg.text);
    }
    bool SetTerminal(S_SET_TERMINAL& request) override
    {
        // Always refuses, with this text as the reason.
        request.error = "no identity feature";
        return false;
    }
    bool WriteAppLog(S_SET_APP_LOG&) override { return true; }
    void JobEnded(THREAD_PARAM&, int32_t result) override
    {
        std::lock_guard lock(mutex_);
        result_ = result;
        ended_ = true;
        // Notified while the lock is held, after ended_ is set, so a waiter that wakes sees the
        // result.
        endedSignal_.notify_all();
    }

    bool WaitEnded(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        // The predicate catches an end that came before the wait and ignores spurious wakeups;
        // false means timeoutMs passed first.
        return endedSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; });
    }
    int32_t Result()
    {
        std::lock_guard lock(mutex_);
        return result_;
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    std::vector<std::string> texts_;
    bool ended_ = false;
    // Value before any JobEnded, so a job that never reports can't pass a check for 0.
    int32_t result_ = -1000;
};

class DownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected error and progress texts in these tests are the built-in ones this reset
        // selects.
        ResetLanguage();   // built-in (Chinese) texts
        TASK_NODE* user0 = document_.Tree().EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST, 0);
        // Puts the one sample library into user directory 0; the assertion makes sure the user
        // space really has a child for the job to send.
        document_.AddDroppedPath(user0, std::string(TDTOOL_SOURCE_DIR) + "/samples/demo/libdemo.so");
        ASSERT_GT(document_.Tree().UserSpaceNode()->ChildCount(), 0u);
    }

    // Runs one job to its end against sim and returns its result.
    int32_t RunJob(const TdsimProcess& sim, const std::function<void(THREAD_PARAM&)>& configure)
    {
        job_.owner = owner_.get();
        // The simulator sets up the job's link at 115200, then configure changes any job fields
        // before the start.
        sim.InitLink(&job_.link, 115200);
        configure(job_);
        EXPECT_TRUE(StartDownloadJob(&job_));
        EXPECT_TRUE(owner_->WaitEnded(30000));
        // The job is joined even after a timed-out wait, so the next case or the fixture's
        // teardown never overlaps a running job.
        WaitDownloadJob(&job_);
        return owner_->Result();
    }

    TempHome home_;
    SilentUi ui_;
    // Declared after ui_ and before owner_, so ui_ exists when document_ is constructed and
    // document_'s tree exists when owner_ is made.
    PackageDocument document_{ui_};
    // A fresh owner for each job of a table.
    void NewOwner() { owner_ = std::make_unique<RecordingOwner>(document_.Tree()); }

    std::unique_ptr<RecordingOwner> owner_ = std::make_unique<RecordingOwner>(document_.Tree());
    // Reused by every case of a table, which is why CupKeyCheck clears errorText itself after each
    // case.
    THREAD_PARAM job_;
};

TEST_F(DownloadJobTest, CupKeyCheck)
{
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        bool passes;
    };
    // Only the nine-character serial with CUPKey=N fails; a serial without a CUPKey entry, an
    // eight-character one or another nine-character one all pass.
    const Case cases[] = {
        {"UnionPaySerialWithoutKeyEntry", {"--sn", "000006123"}, true},
        {"UnionPaySerialWithKeyMissing", {"--sn", "000006123", "--config", "CUPKey=N"}, false},
        {"UnionPaySerialWithKey", {"--sn", "000006123", "--config", "CUPKey=Y"}, true},
        {"EightCharactersNotChecked", {"--sn", "00000612", "--config", "CUPKey=N"}, true},
        {"OtherSerialNotChecked", {"--sn", "100006123", "--config", "CUPKey=N"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--pty"};
        args.insert(args.end(), c.sim.begin(), c.sim.end());
        TdsimProcess sim(args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        NewOwner();
        // Each case starts a new simulator and a new owner, so one case's frames and result never
        // reach the next.
        int32_t result = RunJob(sim, [](THREAD_PARAM& job) { job.checkCupKey = 1; });
        if (c.passes) {
            EXPECT_EQ(result, 0) << job_.errorText;
        } else {
            EXPECT_EQ(result, CMD_FAILED);
            EXPECT_EQ(job_.errorText, "请先下载银联密钥");
        }
        job_.errorText.clear();
    }
}

TEST_F(DownloadJobTest, FlowNumberAndBatteryIdentifierAreWrittenAfterTheFiles)
{
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // finishAction 2 must come back as the action of the 0xFA frame.
    int32_t result = RunJob(sim, [](THREAD_PARAM& job) {
        job.flowNumber = "FN-0007";
        job.batteryId = 'B';
        job.finishAction = 2;
    });
    ASSERT_EQ(result, 0) << job_.errorText;
    std::vector<std::string> order;
    std::string settingText, batteryText;
    int finishAction = -1;
    for (const auto& f : sim.Frames()) {
        order.push_back(f["command"]);
        if (f["command"] == "0xA5")
            settingText = f["decoded"].value("text", "");
        if (f["command"] == "0xC0")
            batteryText = f["decoded"].value("text", "");
        if (f["command"] == "0xFA")
            finishAction = f["decoded"].value("action", -1);
    }
    EXPECT_EQ(settingText, "<setting><production-number>FN-0007</production-number></setting>");
    EXPECT_EQ(batteryText, "<battery_id>B</battery_id>");
    EXPECT_EQ(finishAction, 2);
    // Index of the first occurrence of a code in the order received, so the checks below compare
    // where each step first appeared.
    auto at = [&](const char* code) { return std::find(order.begin(), order.end(), code) - order.begin(); };
    EXPECT_LT(at("0xF5"), at("0xA5"));
    EXPECT_LT(at("0xA5"), at("0xC0"));
    EXPECT_LT(at("0xC0"), at("0xFA"));
}

TEST_F(DownloadJobTest, DefaultBlockSizesWhenTheTerminalNamesNone)
{
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "serial");
        // Over pty the second argument is --quiet, over TCP the address; the test expects the
        // terminal's answer then to name no block size, so the job uses its defaults.
        TdsimProcess sim({tcp ? "--tcp" : "--pty", tcp ? "127.0.0.1:0" : "--quiet", "--handshake-length", "2",
                          "--no-compression"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        NewOwner();
        ASSERT_EQ(RunJob(sim, [](THREAD_PARAM&) {}), 0) << job_.errorText;
        uint32_t largest = 0;
        for (const auto& f : sim.Frames())
            if (f["command"] == "0xF5")
                largest = std::max<uint32_t>(largest, f["decoded"].value("length", 0u));
        // The library is 32832 bytes: serial blocks stop at 6144, one TCP block is 32768.
        EXPECT_EQ(largest, tcp ? kTcpBlockSize : kSerialBlockSize);
    }
}

TEST_F(DownloadJobTest, SilentTerminalKeepsHandshakingUntilStopped)
{
    TdsimProcess sim({"--pty", "--silent"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Run by hand instead of through RunJob because the job has to be stopped while it is still
    // handshaking.
    job_.owner = owner_.get();
    sim.InitLink(&job_.link, 115200);
    ASSERT_TRUE(StartDownloadJob(&job_));
    // Nine frames means three handshakes of three tries each have been sent.
    ASSERT_TRUE(sim.WaitForFrames(9, 10000));   // three handshakes of three tries each
    StopDownloadJob(&job_, false);
    ASSERT_TRUE(owner_->WaitEnded(5000));
    WaitDownloadJob(&job_);
    EXPECT_NE(owner_->Result(), 0);
    // After the stop the job must neither be running nor have a result left to report.
    EXPECT_EQ(job_.running.load(), 0);
    EXPECT_EQ(job_.reportResult.load(), 0);
    // The progress alternates between waiting for the handshake and its failure.
    auto texts = owner_->Texts();
    ASSERT_GE(texts.size(), 4u);
    // Steps in pairs; a trailing unpaired text is not checked.
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        EXPECT_EQ(texts[i], "正在等待握手....");
        EXPECT_EQ(texts[i + 1], "握手失败！");
    }
}

} // namespace
