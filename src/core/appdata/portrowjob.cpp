/*
 * Guards a row's configuration block with the record's own mutex so job and page threads can share
 * it, and starts or stops a row's worker thread.
 */
#include "appdata/portrowjob.h"

#include "appdata/appkeyjob.h"
#include "appdata/readconfigjob.h"

#include <system_error>

std::string PORT_PARAM::ConfigBlock() const
{
    std::lock_guard<std::mutex> lock(blockMutex_);
    return configBlock_;
}

void PORT_PARAM::SetConfigBlock(const std::string& block)
{
    std::lock_guard<std::mutex> lock(blockMutex_);
    configBlock_ = block;
}

bool StartRowJob(PORT_PARAM& row, RowJobKind kind)
{
    // Both flags are set before the thread exists, so the job sees run set from its first check;
    // they are reset if std::thread throws.
    row.run = 1;
    row.running = true;
    try {
        if (kind == RowJobKind::AppKey)
            row.thread = std::thread(AppKeyJobThread, &row);
        else
            row.thread = std::thread(ReadConfigJobThread, &row);
    } catch (const std::system_error&) {
        row.run = 0;
        row.running = false;
        return false;
    }
    return true;
}

void StopRowJob(PORT_PARAM& row)
{
    row.run = 0;
    if (row.thread.joinable())
        row.thread.join();
}
