/*
 * Runs the simulator as a child process with posix_spawn, with its standard output sent to a temp
 * file named by process id and a counter, and its standard input read from /dev/null. The
 * constructor polls that file for up to 5 s and keeps the first line as the port path, so Started
 * is false if the child never printed one. Output rereads the whole file on every call and WaitFor
 * polls it every 20 ms. Stop sends SIGTERM and reaps the child; the destructor stops it and
 * deletes the file.
 */
#include "sim_loader.h"

#include "support/test_paths.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

SimLoader::SimLoader(const std::vector<std::string>& args)
{
    // The counter keeps apart the output files of several loaders in one test process.
    static int counter = 0;
    outputPath_ = (std::filesystem::temp_directory_path() /
                   ("yc3121sim-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".out"))
                      .string();
    std::vector<std::string> all{YC3121SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // After a failed spawn pid_ is -1, which skips the wait loop and makes Stop do nothing.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string out = Output();
        const size_t end = out.find('\n');
        if (end != std::string::npos) {
            path_ = out.substr(0, end);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimLoader::~SimLoader()
{
    Stop();
    std::filesystem::remove(outputPath_);
}

std::string SimLoader::Output() const
{
    std::ifstream in(outputPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool SimLoader::WaitFor(const std::string& text, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void SimLoader::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}
