/*
 * Reads one line of standard input with terminal echo off, and restores the saved terminal
 * settings when done or when a signal ends the program. EchoOff saves the settings in g_saved,
 * installs RestoreAndRaise for SIGINT, SIGTERM and SIGHUP and then turns echo off; its destructor
 * undoes both.
 */
#include "app/secretinput.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios g_saved {};

// The terminal gets its echo back before the signal ends the program as it would have.
void RestoreAndRaise(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    (void)!write(STDERR_FILENO, "\n", 1);
    // The default action is restored first, so the raised signal ends the program instead of
    // calling this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = RestoreAndRaise;
        sigemptyset(&action.sa_mask);
        // The handlers are installed before echo goes off, so a signal arriving after the change
        // still finds the saved settings.
        for (int i = 0; i < kSignals; ++i)
            sigaction(kSignalList[i], &action, &old_[i]);
        installed_ = true;
        struct termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        // ECHONL keeps the newline echoed, so Enter still ends the visible line.
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        for (int i = 0; i < kSignals && installed_; ++i)
            sigaction(kSignalList[i], &old_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int kSignals = 3;
    static constexpr int kSignalList[kSignals] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[kSignals] {};
    bool installed_ = false;
    bool active_ = false;
};

bool NextLine(std::string& line)
{
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace

bool ReadSecretLine(const char* prompt, std::string& line)
{
    if (!isatty(STDIN_FILENO))
        return NextLine(line);
    EchoOff quiet;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    const bool read = NextLine(line);
    // At end of input no newline was echoed, so one is written to close the prompt's line.
    if (!read)
        std::fputc('\n', stderr);
    return read;
}
