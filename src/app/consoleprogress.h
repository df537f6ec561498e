#pragma once
// Progress of a long job on a terminal: one line on standard error, rewritten in place, with
// the step text, the percentage and, for file transfers, the bytes done and the effective rate.
#include "jobs/progressmsg.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class ConsoleProgressLine {
public:
    explicit ConsoleProgressLine(std::FILE* out = stderr);
    ~ConsoleProgressLine();

    void Show(const PROGRESS_MSG& msg);
    // Ends the current line so that following output starts on a line of its own.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string Render(const PROGRESS_MSG& msg, Clock::time_point now);
    void Write(const std::string& line);

    std::FILE* out_;
    bool interactive_;
    std::string currentText_;
    Clock::time_point textStarted_;
    Clock::time_point lastDrawn_;
    uint32_t lastPercent_ = 0;
    size_t lastWidth_ = 0;
    bool open_ = false;
};

// "1.5 MiB" style sizes and "115.2 KiB/s" style rates.
std::string HumanBytes(uint64_t bytes);
