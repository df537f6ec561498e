/*
 * Runs one download of the open package without a window and turns its end into 0, 1 or 2.
 * RunConsoleDownload fills a THREAD_PARAM from the options, points it at a ConsoleDownloadOwner
 * and starts the job. The job calls back into the owner for progress, identity writes, app-log
 * writes, waiting notices and its end. Meanwhile the calling thread blocks in WaitForEnd, then
 * lets ReportOutcome pick the code and message. The owner's mutex guards the flags shared by the
 * job's callbacks and the waiting thread.
 */
#include "consoledownload.h"

#include "interruptscope.h"
#include "consoleprogress.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "jobs/applogstep.h"
#include "jobs/treejobowner.h"
#include "mes/mescheck.h"
#include "identity/identitywrite.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

class ConsoleDownloadOwner : public TreeJobOwner {
public:
    explicit ConsoleDownloadOwner(PackageDocument& document)
        : TreeJobOwner(document.Tree()), appLog_(&mes_)
    {
        mes_.InitData();   // a failure is remembered and reported by the database step
    }

    void JobStarted(THREAD_PARAM&) override {}
    void Progress(const PROGRESS_MSG& msg) override { line_.Show(msg); }

    bool SetTerminal(S_SET_TERMINAL& request) override
    {
        return WriteTerminalIdentityForJob(request, &mes_);
    }

    bool WriteAppLog(S_SET_APP_LOG& request) override { return appLog_.Run(request); }

    // The reason is printed once per change, so a station's log shows why nothing happens.
    void WaitingForTerminal(const std::string& reason) override
    {
        std::lock_guard lock(mutex_);
        // An empty reason means a terminal answered; from then on WaitForEnd no longer applies the
        // wait limit.
        answered_ = reason.empty();
        if (answered_)
            return;
        waitReason_ = reason;
        // Closes an open progress line first so the notice gets a line of its own instead of being
        // overwritten by the next in-place redraw.
        line_.Finish();
        std::fprintf(stderr, "%s\n", StrPrintf(LoadStr(StringId::S_WAITING_FOR_TERMINAL_FMT), reason.c_str()).c_str());
    }

    void JobEnded(THREAD_PARAM&, int32_t result) override
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        result_ = result;
        endedSignal_.notify_all();
    }

    // Waits for the end notice, stopping the job when the operator interrupts or when no
    // terminal answered within waitSeconds (0: no limit).
    int32_t WaitForEnd(THREAD_PARAM& job, int waitSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        std::unique_lock lock(mutex_);
        // Wakes at least every 100 ms even without a notice, because the interrupt flag and the
        // deadline are only checked here.
        while (!ended_) {
            endedSignal_.wait_for(lock, std::chrono::milliseconds(100));
            // Stops only while job.stop is still 0, so repeated interrupts do not call
            // StopDownloadJob again on every poll.
            if (::Interrupted() && job.stop.load() == 0) {
                interrupted_ = true;
                StopDownloadJob(&job, false);
            }
            // The deadline counts from this call: with waitSeconds 30 the job is stopped 30 s
            // after the wait began unless an empty reason arrived first, and gaveUp_ makes this
            // happen once.
            if (waitSeconds > 0 && !answered_ && !gaveUp_ && std::chrono::steady_clock::now() >= deadline) {
                gaveUp_ = true;
                StopDownloadJob(&job, false);
            }
        }
        line_.Finish();
        return result_;
    }

    bool GaveUp() const { return gaveUp_; }
    bool Interrupted() const { return interrupted_; }
    const std::string& WaitReason() const { return waitReason_; }

private:
    ConsoleProgressLine line_;
    // Declared before appLog_ so it is constructed first, since appLog_ receives its address in
    // the constructor.
    CMesCheck mes_;
    AppLogStep appLog_;
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    bool ended_ = false;
    int32_t result_ = 0;
    bool answered_ = false;
    bool gaveUp_ = false;
    bool interrupted_ = false;
    std::string waitReason_;
};

void InitLink(THREAD_PARAM& job, const CONSOLE_DOWNLOAD_OPTIONS& options)
{
    if (options.useTcp)
        LinkInitTcp(&job.link, options.host.c_str(), options.tcpPort);
    else
        LinkInitSerialByName(&job.link, options.serialPort.c_str(), options.baudRate);
}

int ReportOutcome(const THREAD_PARAM& job, int32_t result, const ConsoleDownloadOwner& owner,
                  int waitSeconds, ConsoleUi& ui)
{
    // Giving up and stopping end the run whatever -m says, so they are always told.
    if (owner.GaveUp()) {
        std::string reason = owner.WaitReason().empty() ? LoadStr(StringId::S_WAIT_NO_HANDSHAKE) : owner.WaitReason();
        ui.ShowRefusal(StrPrintf(LoadStr(StringId::S_WAIT_GAVE_UP_FMT), waitSeconds, reason.c_str()));
        return 1;
    }
    // Tested after the give-up case, so a job stopped by the wait limit reports 1, not 2; any
    // other nonzero stop flag reports 2.
    if (job.stop.load() != 0) {
        if (owner.Interrupted())
            std::fprintf(stderr, "%s\n", LoadStr(StringId::S_STOPPED_BY_OPERATOR));
        return 2;
    }
    if (result == 0) {
        if (ui.MessageBoxesEnabled())
            ui.ShowInformation(LoadStr(StringId::S_DOWNLOAD_SUCCESS));
        return 0;
    }
    if (ui.MessageBoxesEnabled()) {
        std::string reason = !job.errorText.empty()
            ? job.errorText
            : StrPrintf("%s [%d]", LoadStr(StringId::S_DOWN_TOOL_RETURN_ERROR), result);
        ui.ShowError(std::string(LoadStr(StringId::S_DOWNLOAD_FAILED)) + "\n" + reason);
    }
    return 1;
}

} // namespace

int RunConsoleDownload(PackageDocument& document, const CONSOLE_DOWNLOAD_OPTIONS& options,
                       ConsoleUi& ui)
{
    InterruptScope interrupts;
    ConsoleDownloadOwner owner(document);
    THREAD_PARAM job;
    // The job keeps a pointer to owner, which lives in this frame, so the function must not return
    // while the job still runs.
    job.owner = &owner;
    InitLink(job, options);
    // A TCP link has no bit rate, so 0 is configured for it.
    job.configuredBaud = options.useTcp ? 0 : options.baudRate;
    job.setClock = options.setClock;
    job.deleteAllUserFiles = options.deleteAllApps;
    job.setCid = options.setCid;
    job.syncDatabase = options.syncDatabase;
    job.writeAppLog = options.writeAppLog;
    job.finishAction = options.finishAction;
    job.packageName = document.PackageFileName();
    job.packageDigest = document.DigestText();
    if (!StartDownloadJob(&job)) {
        if (ui.MessageBoxesEnabled())
            ui.ShowError(job.errorText);
        // A job that never started returns 1 at once; its error text is shown only while message
        // boxes are on.
        return 1;
    }
    int32_t result = owner.WaitForEnd(job, options.waitSeconds);
    // Only after WaitDownloadJob returns does ReportOutcome read the job's stop flag and error
    // text.
    WaitDownloadJob(&job);
    return ReportOutcome(job, result, owner, options.waitSeconds, ui);
}
