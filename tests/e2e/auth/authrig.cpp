/*
 * Builds the JSON descriptions the virtual card is loaded from, runs the Python authorisation test
 * servers as a child process, and supplies a scripted owner plus two polling helpers. AuthServers
 * makes a private temporary directory and writes the scenario there before spawning the server. It
 * then waits for the server's "ready" line to learn both ports, and Configure points the tool
 * settings at those ports. Scenario may be rewritten at any time. The destructor stops the child
 * and deletes the directory.
 */
#include "authrig.h"

#include "auth/cardpoll.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "support/test_paths.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Wraps text as a JSON string literal by escaping only double quotes and backslashes, so a"b
// becomes "a\"b". All other characters, control characters included, pass through unchanged.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    return BytesToHex(bytes);
}

} // namespace

// File 0001 is 15 bytes: byte 0 is 0x80 for an online card and the serial bytes start at offset 3.
// File 0002 is 214 bytes: the CID sits big-endian in bytes 0-1 and the customer text starts at
// byte 2. File 0003 is 6 bytes and holds the count and two rights bytes. Unused bytes stay zero.
std::string V1CardJson(const V1_CARD& card, const std::string& faults, const std::string& atr)
{
    std::vector<uint8_t> file1(15, 0), file2(214, 0), file3(6, 0);
    file1[0] = card.online ? 0x80 : 0x00;
    std::vector<uint8_t> serial;
    HexToBytes(card.serial, serial);
    std::copy(serial.begin(), serial.end(), file1.begin() + 3);
    file2[0] = static_cast<uint8_t>(card.cid >> 8);
    file2[1] = static_cast<uint8_t>(card.cid);
    std::copy(card.customer.begin(), card.customer.end(), file2.begin() + 2);
    // The top bit marks a counted card and the low 31 bits hold the remaining count. For example,
    // counted with remaining 12 gives 0x8000000C, stored as 80 00 00 0C.
    const uint32_t count = (card.remaining & 0x7FFFFFFFu) | (card.counted ? 0x80000000u : 0u);
    file3[0] = static_cast<uint8_t>(count >> 24);
    file3[1] = static_cast<uint8_t>(count >> 16);
    file3[2] = static_cast<uint8_t>(count >> 8);
    file3[3] = static_cast<uint8_t>(count);
    file3[4] = card.rights4;
    file3[5] = card.rights5;
    // faults is inserted as raw text, so it must already be a JSON object.
    return "{\"kind\":\"v1\",\"atr\":" + Quoted(atr) + ",\"key\":" + Quoted(kSharedKey) +
           ",\"faults\":" + faults + ",\"v1\":{\"online\":" + (card.online ? "true" : "false") +
           ",\"locked\":" + (card.locked ? "true" : "false") +
           ",\"write_chunk\":" + std::to_string(card.writeChunk) +
           ",\"write_status\":" + Quoted(card.writeStatus) +
           ",\"maint_chunk\":" + std::to_string(card.maintChunk) +
           ",\"maint_padding\":" + std::to_string(card.maintPadding) +
           ",\"maint_status\":" + Quoted(card.maintStatus) + ",\"files\":{\"0001\":" +
           Quoted(Hex(file1)) + ",\"0002\":" + Quoted(Hex(file2)) + ",\"0003\":" +
           Quoted(Hex(file3)) + "}}}";
}

std::string V2CardJson(const V2_CARD& card, const std::string& faults)
{
    return "{\"kind\":\"v2\",\"key\":" + Quoted(kSharedKey) + ",\"faults\":" + faults +
           ",\"v2\":{\"pin\":" + Quoted(card.pin) + ",\"tries\":" + std::to_string(card.tries) +
           ",\"sn\":" + Quoted(card.serial) + ",\"name\":" + Quoted(card.name) + "}}";
}

AuthServers::AuthServers()
{
    // mkdtemp fills in the X's in place, hence the writable string. If it fails, dir_ stays empty,
    // no server starts and Ok() reports false.
    std::string pattern = "/tmp/tdtool-authsrv-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    dir_ = pattern;
    // The scenario file must exist before the server is given its path. An empty member list
    // writes only the key.
    Scenario("");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    const std::string script = std::string(TDTOOL_SOURCE_DIR) + "/tests/e2e/auth/authserver.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "--scenario", dir_ + "/scenario.json",
                                     "--log", dir_ + "/server.log", "--cert-dir", dir_};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is the read end of in and its standard output is the write end of
    // out. The parent closes those ends after spawning and keeps in[1].
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toServer_ = in[1];
    // Close-on-exec keeps programs spawned later by the tests from inheriting the write end of the
    // server's standard input.
    fcntl(toServer_, F_SETFD, FD_CLOEXEC);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls the server's output every 100 ms for up to 15 s until "ready\n" appears. A read at end
    // of file or an error ends the wait early, and a failed spawn skips it.
    while (pid_ > 0 && received.find("ready\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // If the text does not start with "v1 <port>\nv2 <port>", the unmatched ports stay 0 and Ok()
    // is false.
    std::sscanf(received.c_str(), "v1 %d\nv2 %d", &v1Port_, &v2Port_);
}

AuthServers::~AuthServers()
{
    if (toServer_ >= 0)
        close(toServer_);
    // waitpid reaps the terminated child. The error_code overload keeps remove_all from throwing
    // inside the destructor.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

void AuthServers::Scenario(const std::string& membersJson)
{
    const std::string path = dir_ + "/scenario.json";
    std::ofstream(path + ".new") << "{\"key\":" << Quoted(kSharedKey)
                                 << (membersJson.empty() ? "" : ",") << membersJson << "}";
    // Writing a .new file and renaming it over the old one means a server reading the scenario for
    // a new connection sees either the old or the new file, never a partial one.
    std::filesystem::rename(path + ".new", path);
}

std::vector<std::string> AuthServers::Log() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/server.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void AuthServers::Configure(const std::string& caFile) const
{
    WriteSettingText("Online Auth", "Address", "127.0.0.1");
    WriteSettingInt("Online Auth", "Port", v1Port_);
    WriteSettingText("Online2 Auth", "Address", "127.0.0.1");
    WriteSettingInt("Online2 Auth", "Port", v2Port_);
    WriteSettingText("Online2 Auth", "CAFile", caFile.empty() ? Certificate() : caFile);
}

// Every prompt's tries count is recorded first, even when the script then cancels. An exhausted
// script or a nullopt entry answers Cancel. In Change mode the old-PIN entry is already consumed
// when the new-PIN script cancels.
bool ScriptedOwner::AskCardPin(CardPinMode mode, int triesLeft, std::string& pin, std::string& newPin)
{
    pinPromptTries.push_back(triesLeft);
    if (pins.empty())
        return false;
    std::optional<std::string> next = pins.front();
    pins.erase(pins.begin());
    if (!next)
        return false;
    pin = *next;
    if (mode == CardPinMode::Change) {
        if (newPins.empty() || !newPins.front())
            return false;
        newPin = *newPins.front();
        newPins.erase(newPins.begin());
    }
    return true;
}

bool ScriptedOwner::AskCardCheckValue(std::string& value)
{
    // The prompt is counted before the script is consulted; an exhausted script or nullopt means
    // Cancel.
    ++checkValuePrompts;
    if (checkValues.empty())
        return false;
    std::optional<std::string> next = checkValues.front();
    checkValues.erase(checkValues.begin());
    if (!next)
        return false;
    value = *next;
    return true;
}

void ScriptedOwner::ShowAuthMessage(const std::string& text, bool error)
{
    (error ? errors : infos).push_back(text);
}

bool PollUntilCard(AuthCard& card, AuthOwner& owner, int timeoutMs)
{
    // CardPoll's own return value is ignored; only card.inUse ends the wait.
    return WaitFor([&] {
        CardPoll(card, owner, false);
        return card.inUse;
    }, timeoutMs);
}

bool RemoveAndSettle(VirtualCard& vcard, AuthCard& card, AuthOwner& owner)
{
    // If Remove fails, no polling happens. Otherwise it polls for up to 3000 ms until the card is
    // no longer in use.
    return vcard.Remove() && WaitFor([&] {
        CardPoll(card, owner, false);
        return !card.inUse;
    }, 3000);
}
