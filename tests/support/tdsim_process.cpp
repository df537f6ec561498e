/*
 * Runs tdsim as a child through posix_spawn, with stdin from /dev/null and stdout and stderr going
 * to files in a fresh temporary directory. The constructor makes the directory, adds a transcript
 * argument when none is given, spawns the child, then polls the stdout file for the first line and
 * parses it into a pty path or a TCP host and port. Every later query rereads a file from disk
 * rather than keeping a pipe. A pid_ above zero means the child has not been reaped yet, and Reap
 * is the step that clears it.
 */
#include "support/test_paths.h"
#include "support/tdsim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The poll interval shared by every waiting loop here.
constexpr auto kPollStep = std::chrono::milliseconds(10);

// A file that does not exist yet reads as an empty string, which the pollers treat as nothing
// written so far.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasArgument(const std::vector<std::string>& args, const std::string& name)
{
    for (const auto& arg : args) {
        if (arg == name)
            return true;
    }
    return false;
}

// Takes the value after the first occurrence of name; when name is the last argument the result is
// empty.
std::string ValueAfter(const std::vector<std::string>& args, const std::string& name)
{
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name)
            return args[i + 1];
    }
    return {};
}

std::string MakeTempDir()
{
    // mkdtemp replaces the XXXXXX in place, which works because a std::string buffer is writable
    // through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "tdsim-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Follows the shell convention: the exit code, or 128 plus the signal number (SIGTERM 15 gives
// 143), and -1 for any other status.
int DecodeWaitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// Each early return leaves started_ false with error_ set, so Started() and Error() report the
// failure.
TdsimProcess::TdsimProcess(std::vector<std::string> args, int startTimeoutMs)
{
    workDir_ = MakeTempDir();
    if (workDir_.empty()) {
        error_ = "cannot create a temporary directory";
        return;
    }
    stdoutPath_ = workDir_ + "/stdout.txt";
    stderrPath_ = workDir_ + "/stderr.txt";
    // A transcript path given by the caller is only recorded, not created; the one added here
    // lives in workDir_ and is removed with it.
    if (HasArgument(args, "--transcript")) {
        transcriptPath_ = ValueAfter(args, "--transcript");
    } else {
        transcriptPath_ = workDir_ + "/transcript.jsonl";
        args.push_back("--transcript");
        args.push_back(transcriptPath_);
    }
    if (!Spawn(args))
        return;
    started_ = ReadFirstLine(startTimeoutMs);
    if (started_)
        ParseFirstLine();
}

// The child is stopped before its directory is removed, so tdsim is gone before its files are
// deleted.
TdsimProcess::~TdsimProcess()
{
    if (pid_ > 0)
        Stop();
    if (!workDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workDir_, ignored);
    }
}

bool TdsimProcess::Spawn(const std::vector<std::string>& args)
{
    // argv[0] is the program path itself. cargv points into argv's strings, so argv must stay
    // alive until posix_spawn returns.
    std::vector<std::string> argv{TDSIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& arg : argv)
        cargv.push_back(arg.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0, 1 and 2 are replaced in the child, so nothing of tdsim reaches the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns an error number instead of setting errno, which is why rc goes to
    // strerror.
    int rc = posix_spawn(&pid_, TDSIM_PATH, &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        error_ = std::string("posix_spawn failed: ") + std::strerror(rc);
        return false;
    }
    return true;
}

// Rereads the whole stdout file every poll step until a newline appears. The line is checked
// before liveness, so a tdsim that printed its line and then exited still counts as started.
bool TdsimProcess::ReadFirstLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        std::string out = ReadWholeFile(stdoutPath_);
        size_t end = out.find('\n');
        if (end != std::string::npos) {
            firstLine_ = out.substr(0, end);
            return true;
        }
        // Running() reaps an exited child, which sets exitStatus_ for the message.
        if (!Running()) {
            error_ = "tdsim exited with status " + std::to_string(exitStatus_) + ": " + Stderr();
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    error_ = "tdsim printed no first line within " + std::to_string(timeoutMs) + " ms: " + Stderr();
    return false;
}

void TdsimProcess::ParseFirstLine()
{
    if (firstLine_.rfind("tcp ", 0) == 0) {
        std::string endpoint = firstLine_.substr(4);
        size_t colon = endpoint.rfind(':');
        if (colon != std::string::npos) {
            host_ = endpoint.substr(0, colon);
            port_ = static_cast<unsigned>(std::strtoul(endpoint.c_str() + colon + 1, nullptr, 10));
        }
    } else if (firstLine_.rfind("/", 0) == 0) {
        path_ = firstLine_;
    }
}

void TdsimProcess::InitLink(COMM_LINK* link, uint32_t baud) const
{
    // A pty path wins over the TCP endpoint.
    if (!path_.empty())
        LinkInitSerialByName(link, path_.c_str(), baud);
    else
        LinkInitTcp(link, host_.c_str(), port_);
}

// Returns 1 once the child is gone, and 0 while it still runs (waitpid gives 0 under WNOHANG).
// When waitpid fails, pid_ is cleared too, but exitStatus_ keeps its old value.
int TdsimProcess::Reap(int options)
{
    if (pid_ <= 0)
        return 0;
    int status = 0;
    pid_t rc = waitpid(pid_, &status, options);
    if (rc == pid_) {
        exitStatus_ = DecodeWaitStatus(status);
        pid_ = -1;
        return 1;
    }
    if (rc < 0) {
        pid_ = -1;
        return 1;
    }
    return 0;
}

// Has a side effect: it may reap the child and record its exit status.
bool TdsimProcess::Running()
{
    if (pid_ <= 0)
        return false;
    return Reap(WNOHANG) == 0;
}

int TdsimProcess::Stop(int graceMs)
{
    // After the child is reaped, repeated calls return the stored status.
    if (pid_ <= 0)
        return exitStatus_;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (Clock::now() < deadline) {
        if (Reap(WNOHANG))
            return exitStatus_;
        std::this_thread::sleep_for(kPollStep);
    }
    kill(pid_, SIGKILL);
    Reap(0);
    // A child that needed SIGKILL reports -1 whatever its wait status decoded to.
    exitStatus_ = -1;
    return exitStatus_;
}

// Unlike Stop, the status comes from the wait itself, so a killed child reports 128 + 9 = 137.
void TdsimProcess::Kill()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    Reap(0);
}

nlohmann::json TdsimProcess::ReadTranscript() const
{
    nlohmann::json result = {{"frames", nlohmann::json::array()},
                             {"errors", nlohmann::json::array()},
                             {"events", nlohmann::json::array()}};
    std::string text = ReadWholeFile(transcriptPath_);
    size_t start = 0;
    // Only text up to each newline is parsed, so a last line tdsim is still writing is left out
    // until its newline arrives.
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        // Parsing without exceptions marks bad JSON as discarded. Such lines, non-objects and
        // unknown kinds are skipped.
        nlohmann::json entry = nlohmann::json::parse(text.begin() + start, text.begin() + end,
                                                     nullptr, false);
        if (entry.is_discarded() || !entry.is_object())
            continue;
        std::string kind = entry.value("kind", "");
        if (kind == "frame")
            result["frames"].push_back(entry);
        else if (kind == "error")
            result["errors"].push_back(entry);
        else if (kind == "event")
            result["events"].push_back(entry);
    }
    return result;
}

bool TdsimProcess::WaitForFrames(size_t count, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is checked before the deadline, so even a zero time-out looks at the transcript
    // once.
    for (;;) {
        if (Frames().size() >= count)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool TdsimProcess::WaitForEvents(const std::string& event, size_t count, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t seen = 0;
        // Rereads and reparses the whole transcript on every poll step.
        const nlohmann::json transcript = ReadTranscript();
        for (const auto& entry : transcript["events"])
            seen += entry.value("event", "") == event ? 1 : 0;
        if (seen >= count)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

std::string TdsimProcess::Stdout() const
{
    return ReadWholeFile(stdoutPath_);
}

std::string TdsimProcess::Stderr() const
{
    return ReadWholeFile(stderrPath_);
}
