/*
 * Runs tdtool once as a child through posix_spawn and waits for it. The child gets a filtered
 * environment, stdin from /dev/null, stdout and stderr in one file inside home, and workDir as its
 * current directory. The caller's thread then polls every 50 ms: it sends the interrupt signal at
 * most once when interruptWhen first holds, and kills the child when the time-out passes. After
 * the child ends, the exit status and the collected output fill TOOL_RUN.
 */
#include "support/test_paths.h"
#include "support/tool_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Drops the inherited TDTOOL_HOME and both display variables and appends TDTOOL_HOME=home, so the
// tool uses the test's home and sees no display.
std::vector<std::string> ToolEnvironment(const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("TDTOOL_HOME=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
            entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("TDTOOL_HOME=" + home);
    return env;
}

// The pointers point into texts, so texts must outlive their use and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TOOL_RUN RunTool(const std::vector<std::string>& args, const std::string& home,
                 const std::string& workDir, int timeoutMs,
                 const std::function<bool()>& interruptWhen, int interruptSignal)
{
    TOOL_RUN run;
    std::vector<std::string> argv = {TDTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = ToolEnvironment(home);
    auto argvPointers = Pointers(argv);
    auto envPointers = Pointers(env);
    // The output file sits in home, so it shows up among the tool's home files.
    const std::string outputPath = home + "/tool-output.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The dup2 runs after descriptor 1 is opened, so stderr shares stdout's file and offset and
    // the two streams interleave in one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, TDTOOL_PATH, &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // On a spawn failure the result has started false and exitStatus -1.
    if (rc != 0)
        return run;
    run.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool interrupted = false;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // After the time-out the child is killed and waited for, so exitStatus becomes 128 + 9 =
        // 137.
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        // This check comes after the deadline check, and the flag ensures the signal is sent at
        // most once.
        if (!interrupted && interruptWhen && interruptWhen()) {
            kill(pid, interruptSignal);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = ReadAll(outputPath);
    return run;
}
