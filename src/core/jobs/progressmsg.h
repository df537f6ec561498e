#pragma once
#include <cstdint>
#include <string>

// Progress of a job step: what is being done, the amount of work (0 = no ratio) and the work
// done so far. Valid only for the duration of the call that carries it.
struct PROGRESS_MSG {
    std::string text;
    uint32_t total = 0;
    uint32_t position = 0;
};

// The whole percentage of a progress record, truncated (2 of 3 is 66); 0 when total is 0.
uint32_t ProgressPercent(const PROGRESS_MSG& msg);

// The status line of a progress record: "text ...N%" with a ratio, the text alone without.
std::string FormatProgressLine(const PROGRESS_MSG& msg);
