/*
 * Runs a console program without a shell and gathers its output through one pipe.
 * RunConsoleProgram creates the pipe, has SpawnActions route the child's input from /dev/null and
 * its output (and error, when asked) into the write end, spawns with posix_spawnp, then closes its
 * own write end. It reads until end of file before reaping the child with WaitForExit, so a child
 * writing more than the pipe holds is never left blocked.
 */
#include "common/consoleprogram.h"

#include "common/textutil.h"
#include "common/uniquefd.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Owns a posix_spawn_file_actions_t for the duration of one start.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Retries waitpid after EINTR; a normal exit gives its status, signal n gives 128 + n (signal 9
// gives 137), anything else -1.
int WaitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string ReadUntilEnd(int fd)
{
    std::string output;
    char piece[2047];
    for (;;) {
        // Stops at end of file (every write end closed) or at any error but EINTR, keeping what
        // was read so far.
        ssize_t n = read(fd, piece, sizeof piece);
        if (n > 0)
            output.append(piece, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return output;
}

} // namespace

ConsoleRunResult RunConsoleProgram(const std::vector<std::string>& argv,
                                   const std::string& workingDirectory, bool withStderr)
{
    ConsoleRunResult result;
    if (argv.empty()) {
        result.systemError = EINVAL;
        return result;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of the child; the dup2 actions give it descriptors 1 and 2
    // without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.systemError = errno;
        return result;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO);
    if (withStderr)
        posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(actions.Get(), workingDirectory.c_str());

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int error = posix_spawnp(&pid, args[0], actions.Get(), nullptr, args.data(), environ);
    if (error != 0) {
        result.systemError = error;
        return result;
    }
    // Only the child may keep the write end, so that reading ends when the child does.
    writeEnd.Reset();
    result.started = true;
    result.output = TrimRightBlanks(ReadUntilEnd(readEnd.Get()));
    result.exitCode = WaitForExit(pid);
    return result;
}
