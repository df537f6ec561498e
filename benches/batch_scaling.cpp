// Batch download scaling: N simulated terminals, each on a pseudo-terminal that emulates a line
// of 921600 bit/s, download the same package at once through the batch controller in cyclic
// mode (the jobs run in this process, as in the batch window or `tdtool --batch`).
//
// Printed per run: the effective rate of each port (package bytes over the job's duration,
// handshake and bit-rate switch included) as a ratio to the line rate and to the single-port
// rate, and the CPU time of this process (the tool) and of the simulators, each as a fraction
// of one core per active port (CPU seconds over the summed durations of the jobs).
//
//   bench_batch_scaling                        1 MiB package; 1, 8 and 32 ports
//   bench_batch_scaling --kib 4096 --ports 1,4,16
//
// Goals: with 32 ports every port keeps at least 90 % of the single-port rate, and the tool
// uses less than 5 % of one core per active port.
#include "support/test_paths.h"
#include "common/settings.h"
#include "jobs/batchcontroller.h"
#include "link/portdiscovery.h"
#include "package/packagedocument.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so each simulator inherits this process's environment, including the
// TDTOOL_HOME that main sets before any run.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Used both as each simulator's --baud and as the batch's bit rate, so the tool and the terminals
// run at one line rate.
constexpr uint32_t kLineRate = 921600;
// Worked number: 921600 / 10 = 92160 bytes a second, the divisor of the "line" columns.
constexpr double kLineBytesPerSecond = kLineRate / 10.0;   // 8N1: ten bits a byte

// Answers every yes/no question with its default (yes unless no is the default), prints errors to
// stderr and drops information, so building the package never waits for input.
class SilentUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
    void ShowInformation(const std::string&) override {}
};

// Refuses every terminal-settings request and accepts app-log writes without keeping them.
class NoHost : public BatchHost {
public:
    bool SetTerminal(S_SET_TERMINAL&) override { return false; }
    bool WriteAppLog(S_SET_APP_LOG&) override { return true; }
};

// The mutex lets DownloadEnded add reports on one thread while main counts them through Ended on
// another.
class Reports : public BatchObserver {
public:
    void RowAdded(const BATCH_ROW_VIEW&) override {}
    void RowChanged(const BATCH_ROW_VIEW&) override {}
    void RowRemoved(const BATCH_ROW_VIEW&) override {}
    void DownloadEnded(const BATCH_DOWNLOAD_REPORT& report) override
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
    }
    // Returns a copy, so the caller can count or walk the reports without holding the lock.
    std::vector<BATCH_DOWNLOAD_REPORT> Ended()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<BATCH_DOWNLOAD_REPORT> reports_;
};

// User plus system time of RUSAGE_SELF or RUSAGE_CHILDREN; children count only once they have been
// waited for, which is why RunBatch reads the children's time after StopTerminals.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    // E.g. 2 s and 500000 µs give 2.5 s.
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One simulated terminal on a pty with line-rate emulation, reachable through a link.
struct Terminal {
    // Stays -1 until a simulator is spawned; StopTerminals signals and waits only on positive
    // pids.
    pid_t pid = -1;
    // Given to tdsim as --link and stored as the port's setting, so the batch finds the terminal
    // through it.
    std::string link;
};

bool StartTerminal(const std::string& dir, int number, Terminal& terminal)
{
    // For number 3: dir/terminal3, with the simulator's stdout in dir/terminal3.out.
    terminal.link = dir + "/terminal" + std::to_string(number);
    const std::string out = dir + "/terminal" + std::to_string(number) + ".out";
    std::vector<std::string> args = {TDSIM_PATH, "--pty", "--link", terminal.link, "--quiet",
                                     "--baud", std::to_string(kLineRate)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin from /dev/null, stdout into the .out file polled below, stderr discarded.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&terminal.pid, TDSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    // The first line (the pty path) comes once the link is in place.
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        // Reopened on every pass so that text written since the last try is seen.
        std::ifstream in(out);
        std::string line;
        // in.good() is false when getline reached end of file before a newline, so a partly
        // written first line does not count.
        if (std::getline(in, line) && in.good())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After 10 s without a line the simulator is left running; the caller's StopTerminals ends it.
    return false;
}

// All simulators get SIGTERM before any is reaped, so they shut down together rather than one
// after another.
void StopTerminals(std::vector<Terminal>& terminals)
{
    for (auto& t : terminals)
        if (t.pid > 0)
            kill(t.pid, SIGTERM);
    for (auto& t : terminals)
        if (t.pid > 0)
            waitpid(t.pid, nullptr, 0);
    // Cleared so that a second call finds nothing to stop.
    terminals.clear();
}

// Rates are in bytes per second; ok only when every port reported and none failed.
struct RunFigures {
    int ports = 0;
    bool ok = false;
    double minRate = 0;
    double meanRate = 0;
    double maxRate = 0;
    double toolCpuPerPort = 0;   // fraction of one core per active port
    double simCpuPerPort = 0;
    double wallSeconds = 0;
};

// Starts one simulator per port, registers each as COMn, runs one cyclic batch until every port
// has reported or 10 minutes pass, then derives the rates and CPU shares.
RunFigures RunBatch(TaskTree& tree, const std::string& dir, int ports, uint64_t bytes)
{
    RunFigures figures;
    figures.ports = ports;
    // Drops entries of a larger earlier run, e.g. COM9..COM32 left by 32 ports before an 8-port
    // run.
    EraseSettingSection(kPortsSection);
    // Baseline, so only the simulators of this run are counted.
    double childCpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    std::vector<Terminal> terminals(static_cast<size_t>(ports));
    for (int n = 1; n <= ports; ++n) {
        if (!StartTerminal(dir, n, terminals[static_cast<size_t>(n - 1)])) {
            std::fprintf(stderr, "tdsim %d did not start\n", n);
            StopTerminals(terminals);
            // figures.ok stays false, so main prints this run as a failure.
            return figures;
        }
        WriteSettingText(kPortsSection, "COM" + std::to_string(n), terminals[static_cast<size_t>(n - 1)].link);
    }

    BATCH_SETTINGS settings;
    settings.baudRate = kLineRate;
    NoHost host;
    Reports reports;
    BatchController batch(tree, settings, host, reports);
    batch.SetFilter(true, "Pseudo terminal (COM1)");
    // Taken once the terminals run and the controller is built, so the tool's CPU covers the
    // download cycle only.
    const double toolCpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    batch.StartCycle();
    const auto deadline = start + std::chrono::minutes(10);
    // Tick drives the controller; the half-second sleep keeps the polling itself a small part of
    // the tool CPU being measured.
    while (reports.Ended().size() < static_cast<size_t>(ports) && Clock::now() < deadline) {
        batch.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double toolCpu = CpuSeconds(RUSAGE_SELF) - toolCpuBefore;
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    batch.Close();
    StopTerminals(terminals);
    // Read only after StopTerminals has waited for every simulator of this run.
    const double simCpu = CpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;

    auto ended = reports.Ended();
    double activeSeconds = 0;
    // Fewer reports than ports, e.g. after the 10-minute limit, fail the run.
    figures.ok = ended.size() == static_cast<size_t>(ports);
    // Starts high so the first rate becomes the minimum; with no reports it stays 1e300.
    figures.minRate = 1e300;
    for (const auto& r : ended) {
        if (r.result != 0) {
            std::fprintf(stderr, "%s failed: %s\n", r.portName.c_str(), r.errorText.c_str());
            figures.ok = false;
        }
        // Worked: 1 MiB in 12.5 s gives 83886 B/s, 0.91 of the 92160 B/s line.
        double rate = static_cast<double>(bytes) / r.seconds;
        figures.minRate = std::min(figures.minRate, rate);
        figures.maxRate = std::max(figures.maxRate, rate);
        figures.meanRate += rate / static_cast<double>(ended.size());
        activeSeconds += r.seconds;
    }
    if (activeSeconds > 0) {
        // 32 ports of 12 s each sum to 384 s; 3.84 s of tool CPU then reads as 1 % of a core per
        // port.
        figures.toolCpuPerPort = toolCpu / activeSeconds;
        figures.simCpuPerPort = simCpu / activeSeconds;
    }
    return figures;
}

// Non-numbers (atoi gives 0), zero, negatives and counts above kMaxPortNumber are dropped: "1,x,8"
// gives {1, 8}; an all-invalid list gives no runs.
std::vector<int> ParsePorts(const char* text)
{
    std::vector<int> ports;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (int n = std::atoi(item.c_str()); n > 0 && n <= kMaxPortNumber)
            ports.push_back(n);
    return ports;
}

void WriteRandomFile(const std::string& path, uint64_t bytes)
{
    // Rounded up to whole 64-bit words (1000 bytes need 125); the write below takes exactly bytes.
    std::vector<uint64_t> data((bytes + 7) / 8);
    // Fixed seed, so every invocation generates the same content.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& word : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(bytes));
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t kib = 1024;
    std::vector<int> portCounts = {1, 8, 32};
    // Options are read in pairs; an unknown name is skipped with its value, and a trailing name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--kib") == 0)
            kib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--ports") == 0)
            portCounts = ParsePorts(argv[i + 1]);
    }
    char pattern[] = "/tmp/bench_batch.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    // Set before any simulator is spawned, so every child inherits it.
    setenv("TDTOOL_HOME", dir.c_str(), 1);
    const uint64_t bytes = kib * 1024;
    WriteRandomFile(dir + "/payload.bin", bytes);

    SilentUi ui;
    PackageDocument document(ui);
    // One package holding the payload in the first user directory, downloaded by every run.
    TASK_NODE* user0 = document.Tree().EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST, 0);
    document.AddDroppedPath(user0, dir + "/payload.bin");

    std::printf("batch download of %llu KiB, line %u bit/s (%.0f B/s), %u cores\n",
                static_cast<unsigned long long>(kib), kLineRate, kLineBytesPerSecond,
                std::thread::hardware_concurrency());
    std::printf("%5s  %9s  %9s  %9s  %9s  %9s  %10s  %10s  %7s\n", "ports", "mean B/s", "min/line",
                "mean/line", "min/one", "mean/one", "tool cpu", "tdsim cpu", "wall s");
    // Mean rate of the first successful run; with the default {1, 8, 32} that is the single port,
    // otherwise the first listed count that succeeded.
    double singleRate = 0;
    bool allOk = true;
    for (int ports : portCounts) {
        RunFigures f = RunBatch(document.Tree(), dir, ports, bytes);
        allOk = allOk && f.ok;
        if (singleRate == 0 && f.ok)
            singleRate = f.meanRate;
        // The min/one and mean/one columns print 0 until some run has succeeded.
        std::printf("%5d  %9.0f  %9.3f  %9.3f  %9.3f  %9.3f  %9.2f%%  %9.2f%%  %7.1f%s\n", ports,
                    f.meanRate, f.minRate / kLineBytesPerSecond, f.meanRate / kLineBytesPerSecond,
                    singleRate > 0 ? f.minRate / singleRate : 0.0,
                    singleRate > 0 ? f.meanRate / singleRate : 0.0, 100 * f.toolCpuPerPort,
                    100 * f.simCpuPerPort, f.wallSeconds, f.ok ? "" : "  (failures)");
        std::fflush(stdout);
    }
    std::printf("min/one: slowest port over the single-port rate (goal >= 0.90); tool cpu and tdsim "
                "cpu: share of one core per active port (tool goal < 5%%)\n");
    std::error_code ignored;
    // Removal errors are ignored so they cannot change the exit code.
    fs::remove_all(dir, ignored);
    // 1 when any run fell short of every port reporting without error.
    return allOk ? 0 : 1;
}
