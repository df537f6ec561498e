#pragma once
// The transcript: one JSON object per line, appended with a single write each, so a reader
// sees whole lines only (plus at most an unfinished last one). Safe to use from several
// threads (the discovery responder records from its own).
#include <chrono>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

class SimTranscript {
public:
    SimTranscript();
    ~SimTranscript();
    // An empty path disables recording. False with an error text when the file cannot be made.
    bool Open(const std::string& path, std::string& error);
    // Adds "kind" and "time" (ms since the simulator started) and appends the entry.
    void Record(const std::string& kind, nlohmann::json entry);
    int64_t ElapsedMs() const;

private:
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    int fd_ = -1;
};
