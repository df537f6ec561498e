/*
 * Collects the download rows' callbacks under one mutex. Row added, removed and running calls
 * become text events in order, and progress percentages pile up per reader. A result replaces that
 * reader's last text and success flag and also appends a "result" event. Each event or result
 * wakes one condition variable, so WaitResults and WaitEvent check their predicate again on every
 * change; progress calls do not wake it. Accessors return copies taken under the lock while other
 * threads may still be calling the callbacks.
 */
#pragma once
// A PcscDownloadOwner that records what the rows report, for tests: the events in order, each
// row's last result, and waits with a deadline.
#include "pcsc/pcscdownloadowner.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct PCSC_ROW_RESULT {
    std::string text;
    bool success = false;
};

class PcscRecorder : public PcscDownloadOwner {
public:
    void RowAdded(const std::string& reader) override { Note("added " + reader); }
    void RowRemoved(const std::string& reader) override { Note("removed " + reader); }
    void RowRunning(const std::string& reader, bool running) override
    {
        Note((running ? "started " : "finished ") + reader);
    }
    void RowProgress(const std::string& reader, int percent) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // No notify here, so no wait depends on progress.
        progress_[reader].push_back(percent);
    }
    void RowResult(const std::string& reader, const std::string& text, bool success) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A later result for the same reader replaces the earlier one, so results_.size() counts
        // distinct readers, not calls.
        results_[reader] = {text, success};
        events_.push_back("result " + reader + " " + text);
        changed_.notify_all();
    }

    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    int Count(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& e : events_)
            n += e == event;
        return n;
    }
    std::map<std::string, PCSC_ROW_RESULT> Results() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    std::vector<int> Progress(const std::string& reader) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = progress_.find(reader);
        // find rather than operator[], so asking about an unknown reader adds no empty entry to
        // the map.
        return it == progress_.end() ? std::vector<int>{} : it->second;
    }
    // Waits until n results have come in.
    bool WaitResults(size_t n, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate tests it before sleeping and after each wake, and returns its
        // last value; because results_ is keyed by reader, n means n distinct readers.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return results_.size() >= n; });
    }
    // Waits until event has happened n times.
    bool WaitEvent(const std::string& event, int n, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The event must match exactly, reader name included, e.g. "started Virtual PCD 00 00".
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int count = 0;
            for (const std::string& e : events_)
                count += e == event;
            return count >= n;
        });
    }

private:
    void Note(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }

    // mutable so that the const accessors and waits can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    std::map<std::string, PCSC_ROW_RESULT> results_;
    std::map<std::string, std::vector<int>> progress_;
};
