#pragma once
// Runs the real tdtool binary for a test: its own tool home, no display, output collected, and
// an optional interrupt (Ctrl-C) sent once a condition holds, as an operator would.
#include <functional>
#include <string>
#include <vector>

struct TOOL_RUN {
    bool started = false;
    int exitStatus = -1;   // exit code, or 128 + signal
    bool timedOut = false;
    std::string output;    // standard output and standard error
};

// Runs tdtool with args in workDir and TDTOOL_HOME=home. While it runs, interruptWhen (when
// given) is polled every 50 ms; the first time it returns true interruptSignal (SIGINT unless
// told) is sent. The process is killed after timeoutMs.
TOOL_RUN RunTool(const std::vector<std::string>& args, const std::string& home,
                 const std::string& workDir, int timeoutMs = 60000,
                 const std::function<bool()>& interruptWhen = {}, int interruptSignal = 2);
