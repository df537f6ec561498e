/*
 * Starts the Python MES server as a child process and gives the tests its port, a control call and
 * its request log. TestKeys makes two RSA key pairs once per run by running the openssl command
 * into a temporary directory. The server gets the tool's public key to verify requests and the
 * server's private key to sign answers. The constructor spawns the script with stdout on a pipe
 * and waits for a first line "port N". Configure posts to /control, Requests reads the JSON-lines
 * log, and Stop ends the child; the destructor stops it before deleting its work directory.
 */
#include "support/test_paths.h"
#include "mes_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Passed to every child, so spawned programs inherit this process's environment, PATH included.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
const std::string kServerScript = std::string(TDTOOL_SOURCE_DIR) + "/tests/e2e/mes/mes_server.py";

// The pointers point into args, which must outlive the returned vector; the closing nullptr ends
// the list as exec requires.
std::vector<char*> Argv(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns args with stdin and stderr on /dev/null and stdout on stdoutFd (or /dev/null).
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The dup'd fd 1 does not inherit the pipe's close-on-exec flag, so the child keeps its stdout
    // while its copy of the original write end is closed on exec.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    std::vector<char*> argv = Argv(args);
    // posix_spawnp searches PATH when argv[0] has no slash, which is how "openssl" is found.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string MakeTempDir(const char* prefix)
{
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created directory's name; failure
    // gives an empty string.
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Kept in a function-local static, so the destructor removes the key directory at program exit.
struct KeyDirectory {
    MesTestKeys keys;
    std::string dir;
    ~KeyDirectory()
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

// The second openssl command, which derives the public key from the private one, runs only if the
// first succeeded.
bool MakeKeyPair(const std::string& dir, const std::string& name, std::string& privatePath,
                 std::string& publicPath)
{
    privatePath = dir + "/" + name + "_private.pem";
    publicPath = dir + "/" + name + "_public.pem";
    return RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                       "rsa_keygen_bits:2048", "-out", privatePath}) == 0 &&
           RunProgram({"openssl", "pkey", "-in", privatePath, "-pubout", "-out", publicPath}) == 0;
}

} // namespace

// -1 when the program could not be spawned, waitpid failed, or it did not exit normally (e.g.
// killed by a signal).
int RunProgram(const std::vector<std::string>& args)
{
    pid_t pid = Spawn(args, -1);
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

const MesTestKeys& TestKeys()
{
    // Made on first call only; C++ runs this initializer once even with concurrent callers.
    static KeyDirectory store = [] {
        KeyDirectory made;
        made.dir = MakeTempDir("tdmeskeys");
        MesTestKeys& k = made.keys;
        if (made.dir.empty() ||
            !MakeKeyPair(made.dir, "tool", k.toolPrivate, k.toolPublic) ||
            !MakeKeyPair(made.dir, "server", k.serverPrivate, k.serverPublic))
            k = MesTestKeys{};
        return made;
    }();
    return store.keys;
}

MesServerProcess::MesServerProcess(const std::vector<std::string>& args)
{
    const MesTestKeys& keys = TestKeys();
    if (keys.toolPublic.empty()) {
        error_ = "key generation with openssl failed";
        return;
    }
    workDir_ = MakeTempDir("tdmesserver");
    logPath_ = workDir_ + "/requests.jsonl";
    std::vector<std::string> argv = {kPython, kServerScript, "--tool-pubkey", keys.toolPublic,
                                     "--server-key", keys.serverPrivate, "--log", logPath_};
    // Test options go after the fixed ones.
    argv.insert(argv.end(), args.begin(), args.end());
    int pipeFds[2];
    // O_CLOEXEC keeps the read end out of the child.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    pid_ = Spawn(argv, pipeFds[1]);
    // The parent's copy of the write end is closed so that, if the server exits, read reports end
    // of file and the loop ends before the deadline.
    close(pipeFds[1]);
    stdoutFd_ = pipeFds[0];
    if (pid_ < 0) {
        error_ = "cannot start " + kServerScript;
        return;
    }
    // First line: "port N".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Reads until a newline arrives or 15 s pass; 200 ms poll slices let the deadline be checked
    // even while nothing arrives.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[128];
        ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        // 0 is end of file: the server exited before printing a whole line.
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    // strtoul stops at the newline: "port 41234\n" gives 41234; any other text leaves port_ at 0.
    if (line.rfind("port ", 0) == 0)
        port_ = static_cast<unsigned>(std::strtoul(line.c_str() + 5, nullptr, 10));
    if (port_ == 0)
        error_ = "server did not report its port: [" + line + "]";
}

MesServerProcess::~MesServerProcess()
{
    // The child is ended before its work directory and log are removed.
    Stop();
    if (!workDir_.empty())
        fs::remove_all(workDir_);
}

// pid_ and stdoutFd_ are reset, so a second call, such as the destructor's after an explicit Stop,
// does nothing.
void MesServerProcess::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        // Up to 300 checks 10 ms apart, about 3 s, for the child to exit after SIGTERM before
        // SIGKILL.
        for (int i = 0; i < 300 && !reaped; ++i) {
            reaped = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
    stdoutFd_ = -1;
}

bool MesServerProcess::Configure(const std::map<std::string, std::string>& modes,
                                 const std::string& retObjJson)
{
    // retObjJson is pasted in as raw text, so it must be valid JSON; modes {"checkData":"error"}
    // with the default give {"modes":{"checkData":"error"},"retobj":null}.
    const std::string body =
        "{\"modes\":" + nlohmann::json(modes).dump() + ",\"retobj\":" + retObjJson + "}";
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/control";
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    // Stops libcurl from using signals for its timeout.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Discards the reply body; returning size * count tells curl all of it was taken.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    const bool sent = curl_easy_perform(curl) == CURLE_OK &&
                      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    curl_easy_cleanup(curl);
    // Only an HTTP 200 counts as applied.
    return sent && status == 200;
}

std::vector<nlohmann::json> MesServerProcess::Requests() const
{
    std::vector<nlohmann::json> requests;
    // A missing log file yields no lines and so an empty result.
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            requests.push_back(nlohmann::json::parse(line, nullptr, false));
    return requests;
}
