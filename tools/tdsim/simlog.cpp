/*
 * Writes progress lines, prefixed "tdsim:", to standard error under a mutex so lines from threads
 * do not interleave, unless quiet is set.
 */
#include "simlog.h"

#include <cstdio>
#include <mutex>

namespace {

bool g_quiet = false;
std::mutex g_logMutex;

} // namespace

void SetLogQuiet(bool quiet)
{
    g_quiet = quiet;
}

void LogLine(const std::string& text)
{
    if (g_quiet)
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fprintf(stderr, "tdsim: %s\n", text.c_str());
}
