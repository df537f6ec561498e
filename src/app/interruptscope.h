#pragma once
// Ctrl-C and SIGTERM for console commands: while an InterruptScope lives, the two signals set a
// flag that the command's loops poll, so a transfer is stopped cleanly instead of the process
// being killed mid-write. The previous handlers come back when the scope ends.
#include <csignal>

class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// True once SIGINT or SIGTERM arrived since the latest scope began.
bool Interrupted();
