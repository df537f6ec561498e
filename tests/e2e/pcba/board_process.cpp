/*
 * Runs the pcbasim board as a child process with posix_spawn, inside a fresh temporary directory.
 * The child's standard output goes to a file there, and the transcript path is passed on its
 * command line. The constructor polls that output until the first complete line appears and keeps
 * it as the pty path. Transcript, Count and WaitFor reopen the transcript on every call, so they
 * see events as the board writes them. The destructor sends SIGTERM, reaps the child and deletes
 * the directory.
 */
#include "board_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

BoardProcess::BoardProcess(const std::vector<std::string>& args)
{
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory name.
    char pattern[] = "/tmp/pcbaboard.XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    std::vector<std::string> all = {PCBASIM_PATH, "--transcript", dir_ + "/transcript.txt"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held by all, which therefore must stay alive until posix_spawn
    // returns.
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir_ + "/stdout.txt";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start pcbasim";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(out);
        std::string line;
        // in.good() is false when getline stopped at end of file, meaning the line has no newline
        // yet and may still be partly written, so polling continues.
        if (std::getline(in, line) && in.good()) {
            path_ = line;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is left running, and pid_ stays set so the destructor still stops it.
    error_ = "pcbasim printed no pty path";
}

BoardProcess::~BoardProcess()
{
    // pid_ is -1 when mkdtemp or the spawn failed, and then there is no child to signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!dir_.empty())
        std::filesystem::remove_all(dir_);
}

std::vector<std::string> BoardProcess::Transcript() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/transcript.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;   // the board is still writing this one
        lines.push_back(line);
    }
    return lines;
}

size_t BoardProcess::Count(const std::string& event) const
{
    size_t count = 0;
    for (const std::string& line : Transcript())
        count += line == event;
    return count;
}

bool BoardProcess::WaitFor(const std::string& event, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // do-while checks at least once, so a timeout of 0 still reports an event already present.
    do {
        if (Count(event) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
