#pragma once
// Counters of a headless station for the line's monitoring, written as a Prometheus text file
// (node_exporter's textfile collector reads it). The file is replaced whole after each terminal:
// written beside the target, then renamed over it, so a collector never reads half a file.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class StationMetrics {
public:
    // station: the value of the "station" label ("batch", "pcba"); path: the file to write.
    StationMetrics(std::string station, std::string path);

    // Records one terminal's end: success, or failure with its reason (the error text; an empty
    // reason is written as "unknown"). bytes counts towards the bytes sent; seconds is the
    // duration of that download; endTime the Unix time at which it ended.
    void RecordSuccess(uint64_t bytes, double seconds, int64_t endTime);
    void RecordFailure(const std::string& reason, uint64_t bytes, double seconds, int64_t endTime);
    void RecordStopped(double seconds);

    // Writes the file now (also done by every Record call). False with a reason when the file
    // could not be written; the previous file is then left as it was.
    bool Write(std::string& error);

    // The file's text as it would be written.
    std::string Text() const;

private:
    void RecordEnd(double seconds);
    void WriteOrComplain();

    std::string station_;
    std::string path_;
    mutable std::mutex mutex_;
    std::mutex writeMutex_;   // one writer of the file at a time
    uint64_t succeeded_ = 0;
    uint64_t stopped_ = 0;
    std::map<std::string, uint64_t> failedByReason_;
    uint64_t bytesSent_ = 0;
    double lastDurationSeconds_ = 0;
    int64_t lastSuccessTime_ = 0;
    bool anyEnded_ = false;
};

// A label value as the text format needs it: backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(const std::string& value);
