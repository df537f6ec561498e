#pragma once
// Work that would block the user-interface thread (a terminal conversation, a network search)
// runs on a thread of its own while the user-interface thread keeps painting and running its
// timers. Operator input waits until the work is done, as it would behind a busy window, so
// the window cannot start a second action in the middle of the first.
#include <functional>

// Runs work on a new thread and returns when it has finished.
void RunKeepingWindowResponsive(const std::function<void()>& work);
