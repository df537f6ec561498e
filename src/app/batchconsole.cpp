/*
 * Runs the windowless cyclic batch. RunBatchConsole opens the package and builds BATCH_SETTINGS
 * from the settings file and the command line. It hands these to a BatchController, along with a
 * host that writes terminal identity and app logs and an observer that prints JSON events. The
 * main thread calls Tick every half second until SIGINT or SIGTERM is taken by sigtimedwait, then
 * closes the batch and prints a summary. InterruptSignals is built before the controller starts,
 * so the job threads inherit the blocked mask. The observer's counters and output share one mutex
 * because downloads report from those threads.
 */
#include "batchconsole.h"
#include "headlesshost.h"

#include "common/settings.h"
#include "common/strings.h"
#include "jobs/applogstep.h"
#include "jobs/batchcontroller.h"
#include "jobs/stationmetrics.h"
#include "link/serialport.h"
#include "mes/mescheck.h"
#include "identity/identitywrite.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// Period of the main loop: each Wait blocks up to this long but returns at once when an interrupt
// arrives.
constexpr long kTickMs = 500;

// One JSON object per line, flushed at once so that a reader sees each event as it happens.
void PrintLine(const nlohmann::ordered_json& object)
{
    // The replace handler turns invalid UTF-8 in a serial or error text into a replacement
    // character instead of throwing.
    std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

class ConsoleBatchHost : public BatchHost {
public:
    bool SetTerminal(S_SET_TERMINAL& request) override
    {
        return WriteTerminalIdentityForJob(request);
    }

    // A client serves one thread at a time, and several rows may log at once.
    bool WriteAppLog(S_SET_APP_LOG& request) override
    {
        // A fresh client for every call, so rows logging at the same time never share one.
        CMesCheck mes;
        mes.InitData();   // a failure is remembered and reported by the database step
        return AppLogStep(&mes).Run(request);
    }
};

class ConsoleBatchObserver : public BatchObserver {
public:
    // metrics: where each terminal's end is counted (none without --metrics-file); packageBytes:
    // the bytes one download sends.
    ConsoleBatchObserver(StationMetrics* metrics, uint64_t packageBytes)
        : metrics_(metrics), packageBytes_(packageBytes)
    {
    }

    void RowAdded(const BATCH_ROW_VIEW&) override {}
    void RowChanged(const BATCH_ROW_VIEW&) override {}
    void RowRemoved(const BATCH_ROW_VIEW&) override {}

    void DownloadStarted(const BATCH_ROW_VIEW& row) override
    {
        std::lock_guard lock(mutex_);
        ++started_;
        PrintLine({{"event", "started"}, {"port", row.portName}});
    }

    void DownloadEnded(const BATCH_DOWNLOAD_REPORT& report) override
    {
        std::lock_guard lock(mutex_);
        const char* status = report.stopped ? "stopped" : report.result == 0 ? "succeeded" : "failed";
        // The same three-way choice as status picks the counter, so the summary agrees with the
        // printed lines.
        ++(report.stopped ? stopped_ : report.result == 0 ? succeeded_ : failed_);
        nlohmann::ordered_json line = {{"event", "finished"}, {"port", report.portName}};
        if (!report.serialNumber.empty())
            line["serial"] = report.serialNumber;
        line["status"] = status;
        line["result"] = report.result;
        line["error"] = report.errorText;
        // Truncated, not rounded, to milliseconds: 1.23456 s becomes 1234 ms and prints as 1.234.
        line["seconds"] = static_cast<double>(static_cast<long long>(report.seconds * 1000)) / 1000;
        PrintLine(line);
        Count(report);
    }

    // stillRunning is what the controller reports after Close, so a nonzero count shows jobs that
    // had not ended yet.
    void PrintSummary(size_t stillRunning)
    {
        std::lock_guard lock(mutex_);
        PrintLine({{"event", "summary"}, {"started", started_}, {"succeeded", succeeded_},
                   {"failed", failed_}, {"stopped", stopped_}, {"running", stillRunning}});
    }

private:
    void Count(const BATCH_DOWNLOAD_REPORT& report)
    {
        // Without --metrics-file nothing is recorded; only successes and failures get a wall-clock
        // time.
        if (!metrics_)
            return;
        if (report.stopped)
            metrics_->RecordStopped(report.seconds);
        else if (report.result == 0)
            metrics_->RecordSuccess(packageBytes_, report.seconds, std::time(nullptr));
        else
            metrics_->RecordFailure(report.errorText, 0, report.seconds, std::time(nullptr));
    }

    StationMetrics* metrics_;
    uint64_t packageBytes_;
    std::mutex mutex_;
    int started_ = 0;
    int succeeded_ = 0;
    int failed_ = 0;
    int stopped_ = 0;
};

// SIGINT and SIGTERM are blocked in every thread (the job threads inherit the mask) and taken
// by the main loop, which then ends the batch in order.
class InterruptSignals {
public:
    InterruptSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        // Blocks the two signals for the calling thread; previous_ keeps the old mask so the
        // destructor can restore it.
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~InterruptSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    // Waits up to ms milliseconds; true when an interrupt arrived.
    bool Wait(long ms)
    {
        // 500 ms becomes {0 s, 500000000 ns}.
        timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
        for (;;) {
            int signal = sigtimedwait(&set_, nullptr, &timeout);
            if (signal > 0)
                return true;
            // EINTR, from another signal, retries with the full timeout; a timeout sets EAGAIN and
            // returns false.
            if (errno != EINTR)
                return false;
        }
    }

private:
    sigset_t set_{};
    sigset_t previous_{};
};

// Only an exact decimal match to an offered rate is accepted, so "09600" or "9600 " is refused and
// rate left untouched.
bool ChooseBaudRate(const std::string& text, uint32_t& rate)
{
    for (uint32_t offered : OfferedBaudRates()) {
        if (std::to_string(offered) == text) {
            rate = offered;
            return true;
        }
    }
    return false;
}

BATCH_SETTINGS SettingsOf(const CommandLineOptions& options, const PackageDocument& document)
{
    BATCH_SETTINGS settings;
    // An unset or unknown BaudRate setting falls back to the first offered rate.
    if (!ChooseBaudRate(ReadSettingText("Communication", "BaudRate", ""), settings.baudRate))
        settings.baudRate = OfferedBaudRates().front();
    settings.setClock = options.setClock;
    // -i forces deleting all user files; otherwise the Task setting decides. The WriteAppLog key
    // drives the database sync and WriteLocalAppLog the local app log.
    settings.deleteAllUserFiles = options.deleteAllApps || ReadSettingBool("Task", "DeleteAllApp", false);
    settings.syncDatabase = ReadSettingBool("Task", "WriteAppLog", false);
    settings.writeAppLog = ReadSettingBool("Task", "WriteLocalAppLog", false);
    settings.packageName = document.PackageFileName();
    settings.packageDigest = document.DigestText();
    return settings;
}

} // namespace

int RunBatchConsole(const CommandLineOptions& options, PackageDocument& document, ConsoleUi& ui)
{
    // Boxes are on so that a refused package or rate is always shown.
    ui.SetMessageBoxesEnabled(true);
    if (options.package.empty() || !document.OpenPackage(options.package))
        return RESULT_OPEN_FAILED;
    BATCH_SETTINGS settings = SettingsOf(options, document);
    // -b overrides the settings rate but must itself be one of the offered rates.
    if (options.baudRateGiven && !ChooseBaudRate(options.baudRate, settings.baudRate)) {
        ui.ShowRefusal(BaudRateRefusal(options.baudRate));
        return RESULT_OPEN_FAILED;
    }

    std::unique_ptr<StationMetrics> metrics;
    if (!options.metricsFile.empty()) {
        metrics = std::make_unique<StationMetrics>("batch", options.metricsFile);
        std::string error;
        if (!metrics->Write(error)) {   // a wrong path is refused before any terminal is served
            std::fprintf(stderr, "tdtool: metrics file: %s\n", error.c_str());
            return RESULT_OPEN_FAILED;
        }
    }
    std::error_code sizeError;
    // When the size cannot be read, the observer counts 0 bytes per successful download.
    const uintmax_t packageBytes = std::filesystem::file_size(options.package, sizeError);

    InterruptSignals interrupts;
    ConsoleBatchHost host;
    ConsoleBatchObserver observer(metrics.get(), sizeError ? 0 : packageBytes);
    BatchController batch(document.Tree(), settings, host, observer);
    // Without --filter the controller is given its own current filter text back.
    batch.SetFilter(options.batchFilterGiven, options.batchFilterGiven ? options.batchFilter : batch.FilterText());
    batch.StartCycle();
    // One tick runs before the first wait and one after each timeout; an interrupt leaves the loop
    // without another tick.
    do
        batch.Tick();
    while (!interrupts.Wait(kTickMs));
    batch.Close();
    observer.PrintSummary(batch.RunningJobs());
    return RESULT_OK;
}
