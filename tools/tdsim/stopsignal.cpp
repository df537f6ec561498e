/*
 * Turns SIGINT and SIGTERM into a shared stop flag that loops poll, and sleeps in steps of at most
 * 5 ms so a stop is noticed quickly.
 */
#include "stopsignal.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int)
{
    g_stop.store(true);
}

} // namespace

std::atomic<bool>& StopRequested()
{
    return g_stop;
}

void InstallStopSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: blocking calls return with EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // SIGPIPE is ignored so that writing to a closed connection returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

// Returns true when the full time passed and false as soon as stop is set. Zero or negative ms
// returns true at once, unless stop is already set.
bool SleepUnlessStopped(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop.load()) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(5)));
    }
    return false;
}
