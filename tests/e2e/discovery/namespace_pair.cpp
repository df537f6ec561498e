/*
 * Builds a private test network of two namespaces and runs code inside one of them in a forked
 * child. NamespacePair creates the namespaces, the veth pair and the addresses by running the ip
 * program through RunProgram, naming everything after the process id, and removes both namespaces
 * in Destroy, which its destructor also calls. NamespaceChild forks a child that enters a
 * namespace and runs a body, giving it the write end of a close-on-exec pipe; the parent gathers
 * the child's text from the read end. End of file on that pipe is how Wait learns the child has
 * finished before reaping it. Without a successful Start, WaitForLine returns false and Wait and
 * Stop return -1.
 */
#include "namespace_pair.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so the spawned program gets this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and clamps at 0, so a passed deadline gives 0 rather than a
// negative value, which poll would take as "wait forever"; 0.7 ms left also gives 0.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Enters the named network namespace and checks that this process really is in it, so a
// failed switch can never let a test broadcast on the machine's own networks.
bool EnterNamespace(const std::string& ns)
{
    std::string path = "/run/netns/" + ns;
    // O_CLOEXEC keeps this descriptor out of any program that body later runs with exec.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The short-circuit chain stops at the first failing step; a failed fstat or stat counts as
    // failure just like a failed setns.
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    struct stat target{}, current{};
    // A namespace is identified by the device and inode of its file, so equal pairs mean
    // /proc/self/ns/net now names the namespace that was opened.
    ok = ok && fstat(fd, &target) == 0 && stat("/proc/self/ns/net", &current) == 0 &&
         target.st_ino == current.st_ino && target.st_dev == current.st_dev;
    close(fd);
    return ok;
}

} // namespace

// Standard output and standard error go into one pipe, so output holds both interleaved in the
// order the program wrote them. A program ended by a signal returns -1, the same value as one that
// could not be started.
int RunProgram(const std::vector<std::string>& args, std::string& output)
{
    output.clear();
    int fds[2];
    // dup2 in the spawned process gives descriptors 1 and 2 without the close-on-exec flag, while
    // the original pipe ends close on exec, so the program keeps only its stdout and stderr.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, so rc goes to strerror
    // directly.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or read below never sees end of file and
    // the loop never ends.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        output = std::string("cannot run ") + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    char chunk[512];
    ssize_t n;
    // Reads until end of file; a read interrupted by a signal is retried instead of ending the
    // loop.
    while ((n = read(fds[0], chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Retries waitpid only on EINTR, so the child is always reaped before its status is read.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On failure error reads like "ip netns add tdnetA4321 failed: " followed by everything ip
// printed; only exit status 0 counts as success.
bool NamespacePair::Ip(const std::vector<std::string>& args, std::string& error)
{
    std::vector<std::string> command{"ip"};
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    if (RunProgram(command, output) == 0)
        return true;
    std::ostringstream text;
    for (const auto& a : command)
        text << a << ' ';
    error = text.str() + "failed: " + output;
    return false;
}

bool NamespacePair::Create(std::string& error)
{
    // For pid 4321 the names are tdnetA4321, tdnetB4321, tdva4321 and tdvb4321, so parallel test
    // processes do not collide.
    std::string id = std::to_string(getpid());
    nsA = "tdnetA" + id;
    nsB = "tdnetB" + id;
    ifA = "tdva" + id;
    ifB = "tdvb" + id;
    if (!Ip({"netns", "add", nsA}, error))
        return false;
    // Set as soon as the first namespace exists, so Destroy also cleans up after a partial failure
    // below.
    created_ = true;
    // Both ends are created directly inside the namespaces: nothing appears on the host.
    bool ok = Ip({"netns", "add", nsB}, error) &&
              Ip({"link", "add", ifA, "netns", nsA, "type", "veth", "peer", "name", ifB,
                  "netns", nsB},
                 error) &&
              Ip({"-n", nsA, "addr", "add", std::string(kAddressA) + "/24", "dev", ifA}, error) &&
              Ip({"-n", nsB, "addr", "add", std::string(kAddressB) + "/24", "dev", ifB}, error) &&
              Ip({"-n", nsB, "addr", "add", std::string(kAddressB2) + "/24", "dev", ifB}, error) &&
              Ip({"-n", nsB, "addr", "add", std::string(kAddressB3) + "/24", "dev", ifB}, error) &&
              Ip({"-n", nsA, "link", "set", ifA, "up"}, error) &&
              Ip({"-n", nsB, "link", "set", ifB, "up"}, error) &&
              Ip({"-n", nsA, "link", "set", "lo", "up"}, error) &&
              Ip({"-n", nsB, "link", "set", "lo", "up"}, error);
    if (!ok)
        Destroy();
    return ok;
}

void NamespacePair::Destroy()
{
    if (!created_)
        return;
    // Cleared before deleting, so a second call, for example from the destructor after an explicit
    // Destroy, does nothing.
    created_ = false;
    std::string ignored;
    // Deleting the namespaces also removes the veth pair.
    Ip({"netns", "delete", nsA}, ignored);
    Ip({"netns", "delete", nsB}, ignored);
}

// Loops over partial writes and retries on EINTR; on any other error, or a write of 0 bytes, the
// rest of the line is dropped without a report.
void WriteLine(int fd, const std::string& line)
{
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Stop may give up on a child after killing it and leave the pipe open, so the descriptor is
// closed here separately.
NamespaceChild::~NamespaceChild()
{
    if (pid_ > 0)
        Stop(2000);
    if (readFd_ >= 0)
        close(readFd_);
}

bool NamespaceChild::Start(const std::string& ns, std::function<void(int writeFd)> body)
{
    int fds[2];
    // Close-on-exec keeps the pipe ends out of programs the body runs, so the parent still sees
    // end of file when the child itself exits.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // A failed switch ends the child with status 3 before body runs, so the body never runs in
        // the wrong namespace; the error line lets the parent see why.
        if (!EnterNamespace(ns)) {
            WriteLine(fds[1], "error: cannot enter namespace " + ns);
            _exit(3);
        }
        body(fds[1]);
        // _exit skips atexit handlers and static destructors inherited from the parent, and body
        // is never allowed to return into the parent's code path.
        _exit(0);
    }
    // Closing the parent's write end makes the read end report end of file once the child exits.
    close(fds[1]);
    pid_ = pid;
    readFd_ = fds[0];
    return true;
}

bool NamespaceChild::ReadSome(int timeoutMs)
{
    if (readFd_ < 0)
        return false;
    pollfd p{readFd_, POLLIN, 0};
    // Returns false on timeout or poll error without touching the descriptor, so a later call can
    // try again.
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char chunk[1024];
    ssize_t n = read(readFd_, chunk, sizeof(chunk));
    // End of file, or a read error, closes the read end; readFd_ becoming -1 is the signal Wait
    // and WaitForLine use for "the child has finished".
    if (n <= 0) {
        close(readFd_);
        readFd_ = -1;
        return false;
    }
    text_.append(chunk, static_cast<size_t>(n));
    return true;
}

bool NamespaceChild::WaitForLine(const std::string& line, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines that arrived before this call count too, so a line read during an earlier wait is
        // found at once.
        for (const auto& l : Lines())
            if (l == line)
                return true;
        // Gives up when the child has closed its pipe or the deadline has passed, even if complete
        // lines are still to be matched.
        if (readFd_ < 0 || MsLeft(deadline) == 0)
            return false;
        ReadSome(MsLeft(deadline));
    }
}

int NamespaceChild::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Draining the pipe also keeps a child that writes a lot from blocking on a full pipe while it
    // is being waited for.
    while (readFd_ >= 0 && MsLeft(deadline) > 0)
        ReadSome(MsLeft(deadline));
    int status = 0;
    if (readFd_ >= 0) { // still running: give up on it
        kill(pid_, SIGKILL);
        // The child is reaped after SIGKILL so it does not stay a zombie; the caller still gets
        // -1.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A child ended by a signal returns -1; with Stop that includes a body that lets SIGTERM kill
    // it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int NamespaceChild::Stop(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    // Anything the child writes while shutting down is still appended to text_ by Wait.
    return Wait(timeoutMs);
}

std::vector<std::string> NamespaceChild::Lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(text_);
    std::string line;
    // getline sets eof only when the last piece has no newline, so text_ "a\nb" gives just "a";
    // "b" is kept back until its newline arrives.
    while (std::getline(in, line))
        if (!in.eof()) // only complete lines
            lines.push_back(line);
    return lines;
}
