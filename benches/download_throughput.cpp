// Download throughput: a package of one data file is downloaded by the real download job to the
// simulated terminal (tdsim) over a pseudo-terminal with line-rate emulation, for every
// combination of line rate, data kind and block size. Run on demand (scripts/bench-download.sh);
// it is not part of the test suite.
//
//   bench_download_throughput                       4 MiB, 115200 and 921600, all four runs
//   bench_download_throughput --rates 921600 --runs random/6144,text/32768
//   bench_download_throughput --mib 1,16 --rates 921600    memory check across package sizes
//
// Data kinds: "random" does not compress (every block goes raw), "text" is generated log text
// that zlib shrinks to about a third (blocks go compressed).
//
// What is measured: the file-download phase of the job, from the progress report that opens
// the file (before its SHA-1 pass) to the report of its last block. Over the same phase the
// tdsim transcript gives every frame the terminal received, from which the protocol's own
// ceiling is computed: the wire time of each request frame (14-byte header + data) and of its
// status answer (14 + 2 bytes), 10 bit times per byte at the line rate, plus the fixed pauses of
// each exchange (10 ms after the sent frame, 2 ms after the exchange), added up one after the
// other. Printed per run:
//   payload B/s   file bytes / measured seconds
//   x line        payload B/s / (line rate / 10)
//   x ceiling     ceiling seconds / measured seconds (1.0 = the tool costs nothing on top).
//                 It can exceed 1: the write of a frame returns once the bytes are queued, so
//                 the 10 ms pause after it passes while the frame is still on the wire.
//   ceil x line   the ceiling's own payload rate / (line rate / 10)
//   wire/payload  request data bytes on the wire / file bytes (below 1 when blocks compress)
//   peak RSS      VmHWM of this process while the job ran (the peak is reset before each job
//                 through /proc/self/clear_refs where the kernel allows it)
// and, from timing the link's send and receive calls, per block exchange:
//   line          request write begun .. last answer byte read: the emulated line and the
//                 simulated terminal (with the part spent inside the write, when the pty's
//                 queue was full)
//   tool          answer read .. next request write begun: the 2 ms pause after an exchange,
//                 the progress report, reading, hashing and compressing the next block
//   exact line    x ceiling with what tdsim took beyond an exact line (per exchange: line time
//                 less the wire time, or less the 10 ms pause when that is longer) taken out of
//                 the measured time; separates the tool's cost from the emulation's
//   measured - ceiling of one block (mean, largest; the first block excluded) and of the start
//   (SHA-1 pass, 0xF4 exchange and first block).
//
// Goals: x ceiling >= 0.97 in every run; x line > 1.5 on text data; a peak RSS that does not
// grow with the package size.
#include "support/test_paths.h"
#include "jobs/treejobowner.h"
#include "common/strings.h"
#include "package/packagedocument.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCeilingGoal = 0.97;
constexpr double kCompressedLineGoal = 1.5;
constexpr uint32_t kFrameHeaderBytes = 14;
constexpr uint32_t kStatusAnswerBytes = 2;   // tdsim answers 0xF4 and 0xF5 with code + status
constexpr uint32_t kBlockHeaderBytes = 7;    // 0xF5, format, compressed flag, offset
constexpr double kPauseAfterSendS = 0.010;
constexpr double kPauseAfterExchangeS = 0.002;

// ---------------------------------------------------------------------------------------------
// Options

enum class DataKind { Random, Text };

const char* DataName(DataKind kind)
{
    return kind == DataKind::Random ? "random" : "text";
}

struct RunKind {
    DataKind data;
    uint32_t block;
};

struct Options {
    std::string tdsim = TDSIM_PATH;
    std::vector<size_t> mibs{4};
    std::vector<uint32_t> rates{115200, 921600};
    std::vector<RunKind> runs{{DataKind::Random, 6144}, {DataKind::Random, 32768},
                              {DataKind::Text, 6144}, {DataKind::Text, 32768}};
};

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

bool ParseNumber(const std::string& text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && value > 0;
}

bool ParseRun(const std::string& text, RunKind& run)
{
    const size_t slash = text.find('/');
    unsigned long block = 0;
    if (slash == std::string::npos || !ParseNumber(text.substr(slash + 1), block))
        return false;
    const std::string data = text.substr(0, slash);
    if (data != "random" && data != "text")
        return false;
    run = {data == "random" ? DataKind::Random : DataKind::Text, static_cast<uint32_t>(block)};
    return true;
}

const char* kUsage =
    "usage: bench_download_throughput [--mib N[,N...]] [--rates R[,R...]] [--runs DATA/BLOCK[,...]]\n"
    "  --mib    size of the package's data file in MiB (default 4)\n"
    "  --rates  emulated line rates in bit/s (default 115200,921600)\n"
    "  --runs   data kind (random or text) and block size in bytes\n"
    "           (default random/6144,random/32768,text/6144,text/32768)\n"
    "  --tdsim  the simulator to run (default: the one built with this harness)\n";

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        if (name == "--tdsim") {
            options.tdsim = argv[++i];
            continue;
        }
        const std::vector<std::string> items = SplitList(argv[++i]);
        if (items.empty())
            return false;
        unsigned long number = 0;
        if (name == "--mib") {
            options.mibs.clear();
            for (const auto& item : items) {
                if (!ParseNumber(item, number))
                    return false;
                options.mibs.push_back(number);
            }
        } else if (name == "--rates") {
            options.rates.clear();
            for (const auto& item : items) {
                if (!ParseNumber(item, number))
                    return false;
                options.rates.push_back(static_cast<uint32_t>(number));
            }
        } else if (name == "--runs") {
            options.runs.clear();
            for (const auto& item : items) {
                RunKind run{};
                if (!ParseRun(item, run))
                    return false;
                options.runs.push_back(run);
            }
        } else {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Data files, written in pieces so that generating them costs no memory

class XorShift {
public:
    uint64_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

void AppendRandom(std::string& piece, size_t bytes, XorShift& random)
{
    while (piece.size() < bytes) {
        const uint64_t word = random.Next();
        piece.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
}

// One line of a payment log: digits, a few recurring words and fields that vary.
void AppendLogLine(std::string& piece, XorShift& random)
{
    static const char* const kWords[] = {"SALE", "VOID", "REFUND", "QUERY", "SETTLE", "SIGN-IN"};
    static const char* const kResults[] = {"approved", "approved", "approved", "declined 51",
                                           "timeout", "approved"};
    const uint64_t r = random.Next();
    char line[160];
    const int n = std::snprintf(
        line, sizeof line,
        "2024-%02u-%02u %02u:%02u:%02u.%03u term %08u txn %06u %-7s amount %6u.%02u CNY %s\n",
        unsigned(1 + r % 12), unsigned(1 + (r >> 4) % 28), unsigned((r >> 9) % 24),
        unsigned((r >> 14) % 60), unsigned((r >> 20) % 60), unsigned((r >> 26) % 1000),
        unsigned(10000000 + (r >> 36) % 64), unsigned((r >> 40) % 1000000),
        kWords[(r >> 44) % 6], unsigned((r >> 47) % 100000), unsigned((r >> 57) % 100),
        kResults[(r >> 60) % 6]);
    piece.append(line, static_cast<size_t>(n));
}

bool WriteDataFile(const std::string& path, DataKind kind, uint64_t bytes)
{
    constexpr size_t kPiece = 1 << 16;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    XorShift random;
    std::string piece;
    for (uint64_t written = 0; written < bytes && out;) {
        piece.clear();
        if (kind == DataKind::Random)
            AppendRandom(piece, kPiece, random);
        else
            while (piece.size() < kPiece)
                AppendLogLine(piece, random);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, bytes - written));
        out.write(piece.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------------------------
// Memory

// Restarts the peak resident set size (VmHWM) at the current size; false when not allowed.
bool ResetPeakRss()
{
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

double PeakRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The simulated terminal

// Set by SIGINT or SIGTERM: the running job is stopped and no further run starts.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int)
{
    g_interrupted = true;
}

class SimProcess {
public:
    SimProcess(const std::string& program, const std::vector<std::string>& args, const std::string& dir)
        : stdoutPath_(dir + "/tdsim.out"), stderrPath_(dir + "/tdsim.err")
    {
        if (Spawn(program, args))
            ReadFirstLine();
    }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The pty slave path tdsim printed; empty when it did not start (see Error()).
    const std::string& Path() const { return path_; }
    std::string Error() const { return error_ + ReadFile(stderrPath_); }

    // SIGTERM, and SIGKILL when tdsim has not ended within 3 s.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool Spawn(const std::string& program, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& arg : argv)
            cargv.push_back(arg.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            error_ = "cannot start " + program + ": " + std::strerror(rc);
            return false;
        }
        return true;
    }

    void ReadFirstLine()
    {
        for (int i = 0; i < 500; ++i) {
            const std::string out = ReadFile(stdoutPath_);
            const size_t end = out.find('\n');
            if (end != std::string::npos) {
                path_ = out.substr(0, end);
                return;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "tdsim ended at start: ";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error_ = "tdsim printed no pty path: ";
    }

    std::string stdoutPath_;
    std::string stderrPath_;
    pid_t pid_ = -1;
    std::string path_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// The job's owner: times the file's progress reports

class SilentUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string& text) override { std::fprintf(stderr, "package: %s\n", text.c_str()); }
    void ShowInformation(const std::string&) override {}
};

class TimingOwner : public TreeJobOwner {
public:
    TimingOwner(TaskTree& tree, uint32_t fileSize, size_t expectedBlocks)
        : TreeJobOwner(tree), fileSize_(fileSize)
    {
        blockDone_.reserve(expectedBlocks + 1);
    }

    void JobStarted(THREAD_PARAM&) override { jobStart_ = Clock::now(); }
    void Progress(const PROGRESS_MSG& msg) override
    {
        if (msg.total != fileSize_)
            return;
        if (msg.position == 0)
            fileStart_ = Clock::now();
        else
            blockDone_.push_back(Clock::now());
    }
    bool SetTerminal(S_SET_TERMINAL& request) override
    {
        request.error = "not part of the benchmark";
        return false;
    }
    bool WriteAppLog(S_SET_APP_LOG&) override { return true; }
    void JobEnded(THREAD_PARAM&, int32_t result) override
    {
        std::lock_guard lock(mutex_);
        jobEnd_ = Clock::now();
        result_ = result;
        ended_ = true;
        endedSignal_.notify_all();
    }

    // False when the limit passed or the harness was interrupted first.
    bool WaitEnded(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!ended_ && !g_interrupted && Clock::now() < deadline)
            endedSignal_.wait_for(lock, std::chrono::milliseconds(200));
        return ended_;
    }
    int32_t Result() const { return result_; }
    double JobSeconds() const { return std::chrono::duration<double>(jobEnd_ - jobStart_).count(); }
    Clock::time_point FileStart() const { return fileStart_; }
    // One time per block, taken when the block's exchange had ended.
    const std::vector<Clock::time_point>& BlockDone() const { return blockDone_; }

private:
    uint32_t fileSize_;
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    bool ended_ = false;
    int32_t result_ = -1000;
    Clock::time_point jobStart_, jobEnd_, fileStart_;
    std::vector<Clock::time_point> blockDone_;
};

// ---------------------------------------------------------------------------------------------
// Timing of the link's transport calls: the job's link gets wrappers around its send and
// receive callbacks, so that every exchange splits into the part on the line (request written
// .. last answer byte read: the emulated wire and the simulated terminal) and the part in the
// tool (answer read .. next request written). Used by the job's thread only; read after it ended.

struct LinkEvent {
    uint8_t command = 0;
    Clock::time_point sendStart, sendEnd, answerDone;
};

struct LinkTiming {
    LinkSendFn send = nullptr;
    LinkReceiveFn receive = nullptr;
    std::vector<LinkEvent> events;
};

LinkTiming g_linkTiming;

uint8_t TimedSend(int32_t handle, const uint8_t* data, uint32_t n)
{
    LinkEvent event;
    event.command = n > kFrameHeaderBytes ? data[kFrameHeaderBytes] : 0;
    event.sendStart = Clock::now();
    const uint8_t code = g_linkTiming.send(handle, data, n);
    event.sendEnd = Clock::now();
    g_linkTiming.events.push_back(event);
    return code;
}

uint8_t TimedReceive(int32_t handle, uint8_t* buffer, uint32_t* n)
{
    const uint8_t code = g_linkTiming.receive(handle, buffer, n);
    if (code == LINK_OK && !g_linkTiming.events.empty())
        g_linkTiming.events.back().answerDone = Clock::now();
    return code;
}

void TimeLink(COMM_LINK& link, size_t expectedFrames)
{
    g_linkTiming.send = link.send;
    g_linkTiming.receive = link.receive;
    g_linkTiming.events.clear();
    g_linkTiming.events.reserve(expectedFrames);
    link.send = TimedSend;
    link.receive = TimedReceive;
}

// ---------------------------------------------------------------------------------------------
// The protocol's ceiling from the transcript

// One exchange: the wire time of its request and answer frames, and its protocol ceiling.
struct ExchangeCost {
    double wireS = 0;
    double CeilingS() const { return wireS + kPauseAfterSendS + kPauseAfterExchangeS; }
};

struct Transcript {
    ExchangeCost begin;                  // the 0xF4 exchange
    std::vector<ExchangeCost> blocks;    // one per 0xF5 request received
    uint64_t blockPayloadBytes = 0;      // data of the 0xF5 requests after their own header
    uint32_t compressedBlocks = 0;
    uint32_t beginFrames = 0;
};

double WireSeconds(uint64_t bytes, uint32_t baud)
{
    return static_cast<double>(bytes) * 10.0 / baud;
}

ExchangeCost Exchange(uint32_t requestData, uint32_t answers, uint32_t baud)
{
    const uint64_t wire = kFrameHeaderBytes + requestData +
                          uint64_t(answers) * (kFrameHeaderBytes + kStatusAnswerBytes);
    return {WireSeconds(wire, baud)};
}

bool ReadTranscript(const std::string& path, uint32_t baud, Transcript& t)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || entry.value("kind", "") != "frame")
            continue;
        const std::string command = entry.value("command", "");
        const uint32_t length = entry.value("length", 0u);
        const uint32_t answers = entry.value("answers", 0u);
        if (command == "0xF4") {
            t.begin = Exchange(length, answers, baud);
            ++t.beginFrames;
        } else if (command == "0xF5") {
            t.blocks.push_back(Exchange(length, answers, baud));
            t.blockPayloadBytes += length > kBlockHeaderBytes ? length - kBlockHeaderBytes : 0;
            const auto decoded = entry.find("decoded");
            if (decoded != entry.end() && decoded->is_object() && decoded->value("compressed", 0) == 1)
                ++t.compressedBlocks;
        }
    }
    return t.beginFrames == 1;
}

// ---------------------------------------------------------------------------------------------
// One run

struct RunSetup {
    size_t mib;
    uint32_t baud;
    RunKind kind;
};

struct RunResult {
    RunSetup setup{};
    bool ok = false;
    std::string error;
    uint64_t bytes = 0;
    double seconds = 0;          // file-download phase, measured
    double ceilingSeconds = 0;   // file-download phase, protocol ceiling
    double jobSeconds = 0;
    double wireRatio = 0;
    uint32_t blocks = 0;
    uint32_t compressedBlocks = 0;
    double overheadMeanMs = 0;
    double overheadMaxMs = 0;
    double startOverheadMs = 0;
    double lineMs = 0;           // per block: request written .. answer read
    double wireMs = 0;           // per block: wire time of request and answer
    double sendMs = 0;           // per block: time inside the write of the request
    double toolMs = 0;           // per block: answer read .. next request written
    double exactLineSeconds = 0; // measured, less what tdsim took beyond an exact line
    double peakMiB = 0;
    bool peakPerRun = false;

    double PayloadRate() const { return bytes / seconds; }
    double LineRatio() const { return PayloadRate() / (setup.baud / 10.0); }
    double CeilingRatio() const { return ceilingSeconds / seconds; }
    double CeilingLineRatio() const { return bytes / ceilingSeconds / (setup.baud / 10.0); }
    double ExactLineCeilingRatio() const { return ceilingSeconds / exactLineSeconds; }
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Analyse(const TimingOwner& owner, const Transcript& t, RunResult& r)
{
    const auto& done = owner.BlockDone();
    r.blocks = static_cast<uint32_t>(t.blocks.size());
    r.compressedBlocks = t.compressedBlocks;
    r.seconds = std::chrono::duration<double>(done.back() - owner.FileStart()).count();
    r.ceilingSeconds = t.begin.CeilingS();
    for (const ExchangeCost& block : t.blocks)
        r.ceilingSeconds += block.CeilingS();
    r.wireRatio = static_cast<double>(t.blockPayloadBytes) / r.bytes;
    r.startOverheadMs = Ms(done.front() - owner.FileStart()) - 1000 * (t.begin.CeilingS() + t.blocks[0].CeilingS());
    double sum = 0, largest = -1e9;
    for (size_t i = 1; i < done.size(); ++i) {
        const double over = Ms(done[i] - done[i - 1]) - 1000 * t.blocks[i].CeilingS();
        sum += over;
        largest = std::max(largest, over);
    }
    const size_t counted = done.size() > 1 ? done.size() - 1 : 1;
    r.overheadMeanMs = sum / counted;
    r.overheadMaxMs = done.size() > 1 ? largest : 0;
}

// Splits the block exchanges into line and tool time. On an exact line an exchange would take
// the request's and answer's wire time, or the pause after sending when that is longer; what
// the emulated line and the simulated terminal took beyond that is taken out of the measured
// time for the "exact line" figure. False when the link saw other than one send per block.
bool AnalyseLink(const std::vector<LinkEvent>& events, const Transcript& t, RunResult& r)
{
    std::vector<const LinkEvent*> blocks;
    for (const LinkEvent& event : events)
        if (event.command == 0xF5)
            blocks.push_back(&event);
    if (blocks.size() != t.blocks.size() || blocks.empty())
        return false;
    double line = 0, wire = 0, send = 0, tool = 0, excess = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const LinkEvent& e = *blocks[i];
        const double lineS = std::chrono::duration<double>(e.answerDone - e.sendStart).count();
        const double wireS = t.blocks[i].wireS;
        const double sendS = std::chrono::duration<double>(e.sendEnd - e.sendStart).count();
        line += lineS;
        wire += wireS;
        send += sendS;
        excess += lineS - std::max(wireS, sendS + kPauseAfterSendS);
        if (i + 1 < blocks.size())
            tool += std::chrono::duration<double>(blocks[i + 1]->sendStart - e.answerDone).count();
    }
    const double n = static_cast<double>(blocks.size());
    r.lineMs = 1000 * line / n;
    r.wireMs = 1000 * wire / n;
    r.sendMs = 1000 * send / n;
    r.toolMs = blocks.size() > 1 ? 1000 * tool / (n - 1) : 0;
    r.exactLineSeconds = r.seconds - excess;
    return true;
}

bool BuildPackage(const fs::path& dir, const std::string& data, const std::string& pkg)
{
    SilentUi ui;
    PackageDocument document(ui);
    TASK_NODE* user0 = document.Tree().EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST, 0);
    return user0 && document.Tree().AddFileToTree(user0, data) && document.SavePackage(pkg);
}

RunResult Run(const RunSetup& setup, const std::string& tdsim, const fs::path& work)
{
    RunResult r;
    r.setup = setup;
    r.bytes = uint64_t(setup.mib) << 20;
    const fs::path dir = work / ("run-" + std::to_string(setup.baud) + "-" + DataName(setup.kind.data) +
                                 "-" + std::to_string(setup.kind.block) + "-" + std::to_string(setup.mib));
    fs::create_directories(dir);
    const std::string data = (dir / "payload.dat").string();
    const std::string pkg = (dir / "bench.pkg").string();
    const std::string transcript = (dir / "transcript.jsonl").string();
    if (!WriteDataFile(data, setup.kind.data, r.bytes) || !BuildPackage(dir, data, pkg)) {
        r.error = "cannot build the package";
        return r;
    }
    fs::remove(data);

    SilentUi ui;
    PackageDocument package(ui);
    if (!package.OpenPackage(pkg)) {
        r.error = "cannot open the package";
        return r;
    }
    const std::string freeKiB = std::to_string((r.bytes >> 10) * 2 + 65536);
    SimProcess sim(tdsim, {"--pty", "--quiet", "--baud", std::to_string(setup.baud), "--block-size",
                    std::to_string(setup.kind.block), "--free-space", freeKiB, "--transcript", transcript},
                   dir.string());
    if (sim.Path().empty()) {
        r.error = sim.Error();
        return r;
    }

    const size_t expectedBlocks = static_cast<size_t>((r.bytes + setup.kind.block - 1) / setup.kind.block);
    TimingOwner owner(package.Tree(), static_cast<uint32_t>(r.bytes), expectedBlocks);
    THREAD_PARAM job;
    job.owner = &owner;
    LinkInitSerialByName(&job.link, sim.Path().c_str(), setup.baud);
    TimeLink(job.link, expectedBlocks + 16);
    // Three times the raw wire time of the file, plus room for the pauses and the start.
    const auto limit = std::chrono::seconds(static_cast<long>(3 * WireSeconds(r.bytes, setup.baud) + 120));

    r.peakPerRun = ResetPeakRss();
    if (!StartDownloadJob(&job)) {
        r.error = job.errorText;
        return r;
    }
    if (!owner.WaitEnded(limit))
        StopDownloadJob(&job, false);
    WaitDownloadJob(&job);
    r.peakMiB = PeakRssMiB();
    r.jobSeconds = owner.JobSeconds();
    sim.Stop();

    Transcript t;
    if (owner.Result() != 0) {
        r.error = "job ended with " + std::to_string(owner.Result()) + ": " + job.errorText;
    } else if (!ReadTranscript(transcript, setup.baud, t)) {
        r.error = "the transcript holds no single 0xF4 request";
    } else if (owner.BlockDone().size() != expectedBlocks || t.blocks.size() != expectedBlocks) {
        r.error = "expected " + std::to_string(expectedBlocks) + " blocks, timed " +
                  std::to_string(owner.BlockDone().size()) + ", terminal received " +
                  std::to_string(t.blocks.size()) + " (retries?)";
    } else {
        Analyse(owner, t, r);
        r.ok = AnalyseLink(g_linkTiming.events, t, r);
        if (!r.ok)
            r.error = "the link saw other than one request per block";
    }
    fs::remove_all(dir);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Output

void PrintRun(const RunResult& r)
{
    std::printf("%zu MiB %u bit/s %s %u-byte blocks: ", r.setup.mib, r.setup.baud,
                DataName(r.setup.kind.data), r.setup.kind.block);
    if (!r.ok) {
        std::printf("FAILED: %s\n", r.error.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf("%llu bytes in %.2f s = %.0f B/s, x line %.3f, x ceiling %.3f, peak RSS %.1f MiB%s\n",
                static_cast<unsigned long long>(r.bytes), r.seconds, r.PayloadRate(), r.LineRatio(),
                r.CeilingRatio(), r.peakMiB, r.peakPerRun ? "" : " (process peak)");
    std::printf("    ceiling %.2f s (ceil x line %.3f), x ceiling on an exact line %.3f; wire/payload %.3f "
                "(%u of %u blocks compressed); per block: line %.2f ms (wire %.2f, in write %.2f), "
                "tool %.2f ms (2 ms of it the pause), measured - ceiling %+.2f ms mean %+.2f max; "
                "start %+.1f ms; whole job %.2f s\n",
                r.ceilingSeconds, r.CeilingLineRatio(), r.ExactLineCeilingRatio(), r.wireRatio,
                r.compressedBlocks, r.blocks, r.lineMs, r.wireMs, r.sendMs, r.toolMs,
                r.overheadMeanMs, r.overheadMaxMs, r.startOverheadMs, r.jobSeconds);
    std::fflush(stdout);
}

bool MeetsGoals(const RunResult& r)
{
    if (!r.ok || r.CeilingRatio() < kCeilingGoal)
        return false;
    return r.setup.kind.data != DataKind::Text || r.LineRatio() > kCompressedLineGoal;
}

void PrintSummary(const std::vector<RunResult>& results)
{
    std::printf("\nFile-download phase (file opened .. last block answered); ceiling = wire time of "
                "every frame both ways + 10 ms per sent frame + 2 ms per exchange.\n");
    std::printf("%4s %8s %-6s %6s %9s %10s %7s %9s %11s %11s %8s %8s %9s  %s\n", "MiB", "bit/s",
                "data", "block", "seconds", "payload/s", "x line", "x ceiling", "ceil x line",
                "exact line", "line ms", "tool ms", "peak MiB", "goals");
    bool all = true;
    for (const RunResult& r : results) {
        if (!r.ok) {
            std::printf("%4zu %8u %-6s %6u  FAILED: %s\n", r.setup.mib, r.setup.baud,
                        DataName(r.setup.kind.data), r.setup.kind.block, r.error.c_str());
            all = false;
            continue;
        }
        const bool met = MeetsGoals(r);
        all = all && met;
        std::printf("%4zu %8u %-6s %6u %9.2f %10.0f %7.3f %9.3f %11.3f %11.3f %8.2f %8.2f %9.1f  %s\n",
                    r.setup.mib, r.setup.baud, DataName(r.setup.kind.data), r.setup.kind.block, r.seconds,
                    r.PayloadRate(), r.LineRatio(), r.CeilingRatio(), r.CeilingLineRatio(),
                    r.ExactLineCeilingRatio(), r.lineMs, r.toolMs, r.peakMiB, met ? "met" : "MISSED");
    }
    std::printf("goals: x ceiling >= %.2f in every run, x line > %.1f on text data: %s\n", kCeilingGoal,
                kCompressedLineGoal, all ? "all met" : "NOT all met");
}

fs::path MakeWorkDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench_download.XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const fs::path work = MakeWorkDir();
    if (work.empty()) {
        std::fprintf(stderr, "bench_download_throughput: cannot create a work directory\n");
        return 1;
    }
    fs::create_directories(work / "tmp");
    fs::create_directories(work / "home");
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
    setenv("TDTOOL_HOME", (work / "home").c_str(), 1);
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
    ResetLanguage();

    std::vector<RunResult> results;
    for (size_t mib : options.mibs)
        for (uint32_t baud : options.rates)
            for (const RunKind& kind : options.runs) {
                if (g_interrupted)
                    break;
                results.push_back(Run({mib, baud, kind}, options.tdsim, work));
                PrintRun(results.back());
            }
    PrintSummary(results);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    for (const RunResult& r : results)
        if (!r.ok)
            return 1;
    return 0;
}
