/*
 * Runs a pcscd of the test's own with vpcd reader drivers, drives the Python virtual card over
 * pipes, and runs programs with their output captured. The PcscRig constructor finds a free port
 * pair per reader; Launch then writes reader.conf.d entries, starts pcscd under unshare with a
 * tmpfs /run/pcscd, waits for its socket through /proc/<pid>/root and points the per-process link
 * named in PCSCLITE_CSOCK_NAME at it. Restart stops the daemon and launches again with a new
 * reader list. VirtualCard writes command lines to the script's stdin and waits for a confirmation
 * line on its stdout. Spawn and StopProcess serve all of these.
 */
#include "support/pcsc_rig.h"

#include "auth/pcscreader.h"
#include "support/test_paths.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here so that Spawn can copy the current environment for the child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp fills in the XXXXXX inside the buffer itself, so pattern holds the created path on
// success; PcscRig treats the empty result as a skip.
std::string MakeTempDir(const char* stem)
{
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binding on INADDR_ANY also fails for a port held on any interface; the socket is closed at once
// so vpcd can take the port.
bool PortFree(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    return free;
}

// Two consecutive free ports (vpcd opens one per slot), away from vpcd's default 35963 and
// from the pairs already taken.
int FreePortPair(const std::vector<int>& taken = {})
{
    // Binding to port 0 lets the kernel pick an ephemeral port, read back with getsockname; that
    // port and its successor are then checked.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(sa);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
        close(fd);
        const int port = ntohs(sa.sin_port);
        // A candidate within one of a taken base port would overlap its pair: taken {40000}
        // rejects 39999, 40000 and 40001, and 40002 passes.
        const bool clash = std::any_of(taken.begin(), taken.end(),
                                       [&](int t) { return port >= t - 1 && port <= t + 1; });
        // The cap keeps port + 1 in range.
        if (port < 65000 && !clash && PortFree(port) && PortFree(port + 1))
            return port;
    }
    // 0 after 50 tries; the constructor and Restart treat any 0 as a skip.
    return 0;
}

// The port goes into both DEVICENAME and CHANNELID as four hex digits, e.g. 40000 gives 0x9C40.
std::string ReaderEntry(const std::string& name, int port,
                        const std::string& library = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so")
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%04X", port);
    return "FRIENDLYNAME \"" + name + "\"\nDEVICENAME /dev/null:" + hex +
           "\nLIBPATH " + library + "\nCHANNELID " + hex + "\n";
}

// The stable link every client of this process connects through (libpcsclite reads the socket
// name once per process).
std::string SocketLink()
{
    // A function-local static runs the lambda once per process. The directory and
    // PCSCLITE_CSOCK_NAME are set on the first call, and later rigs reuse the same link path.
    // setenv's overwrite flag replaces any inherited value.
    static const std::string link = [] {
        std::string dir = "/tmp/tdtool-pcsc-" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        std::string path = dir + "/pcscd.comm";
        setenv("PCSCLITE_CSOCK_NAME", path.c_str(), 1);
        return path;
    }();
    return link;
}

// An in, out or err of -1 leaves that stream as the child inherits it; returns -1 when spawning
// fails.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err,
            const std::vector<std::string>& extraEnv = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment with extraEnv's NAME=VALUE entries replacing or adding.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // envp points into env's strings, so env must stay unchanged until posix_spawnp returns.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH, which is how "unshare" and "sh" are found.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// SIGTERM, then a check for exit every 20 ms for about 2 s, then SIGKILL and a blocking wait so
// the child is reaped.
void StopProcess(int pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

// The condition is tested before the deadline check, so it runs at least once even with timeoutMs
// 0, and once more after the sleep that crosses the deadline.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Builds the slot name from the reader name, " 00 0" and the slot digit, e.g. slot 1 of "Virtual
// PCD" gives "Virtual PCD 00 01".
std::string PcscRig::SlotReader(int slot) const
{
    return readerName_ + " 00 0" + std::to_string(slot);
}

std::string PcscRig::SlotReader(int reader, int slot) const
{
    return readerNames_.at(reader) + " 00 0" + std::to_string(slot);
}

PcscRig::PcscRig(const std::string& readerName) : PcscRig(std::vector<std::string>{readerName})
{
}

// readerName_ and basePort_ copy the first reader for the single-reader accessors.
PcscRig::PcscRig(const std::vector<std::string>& readerNames)
    : readerName_(readerNames.empty() ? std::string() : readerNames.front()), readerNames_(readerNames)
{
    dir_ = MakeTempDir("tdtool-pcscd");
    for (size_t i = 0; i < readerNames_.size(); ++i)
        basePorts_.push_back(FreePortPair(basePorts_));
    basePort_ = basePorts_.empty() ? 0 : basePorts_.front();
    // A 0 port means FreePortPair gave up; the rig then stays not Ok, with a reason and no daemon.
    if (dir_.empty() || std::count(basePorts_.begin(), basePorts_.end(), 0) > 0 || basePorts_.empty()) {
        skipReason_ = "no temporary directory or free port for pcscd";
        return;
    }
    Launch();
}

void PcscRig::Launch()
{
    // Calling SocketLink first sets PCSCLITE_CSOCK_NAME before any client of this process reads
    // it.
    const std::string link = SocketLink();
    std::error_code ec;
    // Clearing the directory drops entries left by an earlier Launch, so a Restart with fewer
    // readers leaves no stale reader.
    std::filesystem::remove_all(dir_ + "/reader.conf.d", ec);
    std::filesystem::create_directories(dir_ + "/reader.conf.d");
    std::ofstream(dir_ + "/reader.conf.d/vpcd") << ReaderEntry(readerName_, basePort_);
    // The driver keeps its slots in static data: a second copy under another path is loaded
    // apart from the first and serves a reader of its own.
    for (size_t i = 1; i < readerNames_.size(); ++i) {
        // skip_existing keeps a copy made by an earlier Launch.
        const std::string library = dir_ + "/libifdvpcd-" + std::to_string(i) + ".so";
        std::filesystem::copy_file("/usr/lib/pcsc/drivers/serial/libifdvpcd.so", library,
                                   std::filesystem::copy_options::skip_existing, ec);
        std::ofstream(dir_ + "/reader.conf.d/vpcd-" + std::to_string(i))
            << ReaderEntry(readerNames_[i], basePorts_[i], library);
    }
    // The tmpfs is mounted on this directory inside the child's namespace; errors go to ec and are
    // ignored.
    std::filesystem::create_directories("/run/pcscd", ec);

    // pcscd's stdout and stderr both go to pcscd.log, which DaemonLog reads back for skip reasons.
    const int log = open((dir_ + "/pcscd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string script = "mount -t tmpfs tmpfs /run/pcscd && exec pcscd --foreground "
                               "--auto-exit -c " + dir_ + "/reader.conf.d";
    // Without --fork, unshare execs sh and sh execs pcscd, so pid_ is the daemon itself.
    // StopProcess therefore signals pcscd, and /proc/pid_/root shows its private mounts.
    pid_ = Spawn({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, -1, log, log);
    close(log);
    if (pid_ <= 0) {
        skipReason_ = "cannot start unshare/pcscd";
        return;
    }
    // The socket exists only in the daemon's mount namespace; /proc/<pid>/root reaches it from
    // outside.
    const std::string socket = "/proc/" + std::to_string(pid_) + "/root/run/pcscd/pcscd.comm";
    if (!WaitFor([&] { return std::filesystem::exists(socket, ec); }, 10000)) {
        skipReason_ = "pcscd did not start: " + DaemonLog();
        return;
    }
    std::filesystem::remove(link, ec);
    // Pointing the fixed link at the new socket lets clients that read PCSCLITE_CSOCK_NAME before
    // a Restart reach the new daemon.
    std::filesystem::create_symlink(socket, link, ec);
    ok_ = WaitFor([&] {
        std::vector<std::string> names;
        // Each vpcd reader shows two slots, so one reader needs at least 2 names and two readers
        // need 4.
        return ListCardReaders(names) && names.size() >= 2 * readerNames_.size();
    }, 10000);
    if (!ok_)
        skipReason_ = "pcscd shows no vpcd reader: " + DaemonLog();
}

bool PcscRig::Restart(const std::vector<std::string>& readerNames)
{
    StopProcess(pid_);
    pid_ = -1;
    ok_ = false;
    readerNames_ = readerNames;
    readerName_ = readerNames.empty() ? std::string() : readerNames.front();
    // Reader i keeps basePorts_[i]: going from two readers to one keeps reader 0's port, and extra
    // readers get fresh pairs clear of the kept ones.
    if (basePorts_.size() > readerNames_.size())
        basePorts_.resize(readerNames_.size());
    while (basePorts_.size() < readerNames_.size())
        basePorts_.push_back(FreePortPair(basePorts_));
    basePort_ = basePorts_.empty() ? 0 : basePorts_.front();
    if (readerNames_.empty() || std::count(basePorts_.begin(), basePorts_.end(), 0) > 0) {
        skipReason_ = "no free port for pcscd";
        return false;
    }
    Launch();
    return ok_;
}

PcscRig::~PcscRig()
{
    // The per-process link is not removed here; it still points at this daemon's socket path until
    // the next Launch.
    StopProcess(pid_);
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

std::string PcscRig::DaemonLog() const
{
    return ReadAll(dir_ + "/pcscd.log");
}

// The in pipe carries commands to the script's stdin and the out pipe carries its stdout back;
// stderr is inherited.
VirtualCard::VirtualCard(int port, const std::string& cardJson)
{
    dir_ = MakeTempDir("tdtool-vcard");
    std::ofstream(dir_ + "/card.json") << cardJson;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    const std::string script = std::string(TDTOOL_SOURCE_DIR) + "/tools/vcard/vcard.py";
    pid_ = Spawn({"/usr/bin/python3", script, "--port", std::to_string(port), "--card",
                  dir_ + "/card.json", "--log", dir_ + "/apdu.log", "--removed"},
                 in[0], out[1], -1);
    // Closing the child's ends here lets a read on fromCard_ see end of file once the script
    // exits.
    close(in[0]);
    close(out[1]);
    toCard_ = in[1];
    fromCard_ = out[0];
    // FD_CLOEXEC keeps later spawned children, such as another card or RunProgram, from inheriting
    // these ends, which would hold the script's stdin open.
    fcntl(toCard_, F_SETFD, FD_CLOEXEC);
    fcntl(fromCard_, F_SETFD, FD_CLOEXEC);
}

VirtualCard::~VirtualCard()
{
    if (toCard_ >= 0) {
        (void)!write(toCard_, "quit\n", 5);
        close(toCard_);
    }
    if (pid_ > 0) {
        // The comma expression runs StopProcess only when the script has not exited within 3 s.
        WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3000) || (StopProcess(pid_), true);
    }
    if (fromCard_ >= 0)
        close(fromCard_);
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

// Returns false when the pipe is missing, the write is short, stdout ends or errors, or no
// confirmation comes within 12 s.
bool VirtualCard::Command(const std::string& command, const std::string& confirmation)
{
    if (toCard_ < 0)
        return false;
    const std::string line = command + "\n";
    if (write(toCard_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    std::string received;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(12);
    while (Clock::now() < deadline) {
        pollfd p{fromCard_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fromCard_, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        // Output builds up across reads because the confirmation line may arrive in pieces.
        received.append(buffer, static_cast<size_t>(n));
        // Matching the newline too asks for a whole line, e.g. "inserted\n".
        if (received.find(confirmation + "\n") != std::string::npos)
            return true;
    }
    return false;
}

bool VirtualCard::Insert()
{
    return Command("insert", "inserted");
}

bool VirtualCard::Remove()
{
    return Command("remove", "removed");
}

std::vector<std::string> VirtualCard::Apdus() const
{
    std::vector<std::string> lines;
    // The log is read afresh on each call, one entry per line.
    std::istringstream in(ReadAll(dir_ + "/apdu.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void VirtualCard::ClearApdus()
{
    // Opening with trunc empties the file; the temporary stream closes at once.
    std::ofstream(dir_ + "/apdu.log", std::ios::trunc);
}

// Writes all of input to stdin and closes it, then drains stdout and stderr with poll until both
// reach end of file. When the deadline passes first, the child is killed and timedOut is set; a
// pipe or spawn failure returns exitStatus -1.
PROGRAM_RUN RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                       const std::string& input, int timeoutMs)
{
    PROGRAM_RUN run;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return run;
    // The child must not inherit our ends, or its standard input never ends.
    for (int fd : {in[1], out[0], err[0]})
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    const pid_t pid = Spawn(argv, in[0], out[1], err[1], extraEnv);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid <= 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return run;
    }
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        if (Clock::now() > deadline) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll ignores a negative fd, so a finished stream is no longer watched.
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0)
            continue;
        char buffer[4096];
        if (p[0].revents) {
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0)
                outOpen = false;
            else
                run.out.append(buffer, static_cast<size_t>(n));
        }
        if (p[1].revents) {
            const ssize_t n = read(err[0], buffer, sizeof(buffer));
            if (n <= 0)
                errOpen = false;
            else
                run.err.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code, or 128 plus the signal number, e.g. 137 after the timeout's SIGKILL (9).
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
