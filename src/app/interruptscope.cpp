/*
 * Sets a shared flag on SIGINT or SIGTERM for the scope's lifetime, restoring the saved handlers
 * afterwards.
 */
#include "app/interruptscope.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

} // namespace

InterruptScope::InterruptScope()
{
    // Cleared first so a signal caught under an earlier scope cannot stop this one.
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
}

InterruptScope::~InterruptScope()
{
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool Interrupted()
{
    return g_interrupted != 0;
}
