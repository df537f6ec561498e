/*
 * Derives a progress record's truncated percentage and its status line, and leaves both without a
 * ratio when total is zero.
 */
#include "jobs/progressmsg.h"

uint32_t ProgressPercent(const PROGRESS_MSG& msg)
{
    if (msg.total == 0)
        return 0;
    // Widened to 64 bits because position times 100 overflows 32 bits once position passes about
    // 42.9 million.
    return static_cast<uint32_t>(static_cast<uint64_t>(msg.position) * 100 / msg.total);
}

std::string FormatProgressLine(const PROGRESS_MSG& msg)
{
    if (msg.total == 0)
        return msg.text;
    return msg.text + " ..." + std::to_string(ProgressPercent(msg)) + "%";
}
