/*
 * Keeps per-station download counters under one mutex and, after each recorded end, renders them
 * as Prometheus text and replaces the metrics file through a temporary file and a rename. Record
 * calls change the counters under mutex_, release it, and then write. Write takes writeMutex_ and
 * then Text takes mutex_, so the file shows one consistent snapshot and two threads never write
 * the same temporary file. Failure reasons become bounded labels, each counted as its own series.
 */
#include "jobs/stationmetrics.h"

#include "common/logtext.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Failure reasons come from terminals and servers; a label keeps a bounded, printable form.
constexpr size_t kReasonMaxBytes = 200;

// Builds the failure label from the LogSafeText form of the reason: "unknown" when that form is
// empty, otherwise at most 200 bytes.
std::string ReasonLabel(const std::string& reason)
{
    std::string text = LogSafeText(reason);
    if (text.empty())
        return "unknown";
    if (text.size() > kReasonMaxBytes) {
        size_t cut = kReasonMaxBytes;
        // Steps back from byte 200 while that byte is a UTF-8 continuation byte (10xxxxxx), so the
        // cut drops a split character whole. If a three-byte character starts at byte 199,
        // text[200] is a continuation byte, cut becomes 199 and 199 bytes are kept.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;   // never inside a UTF-8 character
        text.resize(cut);
    }
    return text;
}

// Durations are always written with three decimals, so 1.5 seconds becomes 1.500.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

// Each input character is examined once, so escapes are never applied twice. For example, a"b
// becomes a\"b, and other bytes, non-ASCII included, pass through unchanged.
std::string PrometheusLabelValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

StationMetrics::StationMetrics(std::string station, std::string path)
    : station_(std::move(station)), path_(std::move(path))
{
}

// Called only by the Record methods with mutex_ held. anyEnded_ lets Text leave out the duration
// gauge until some download has ended, instead of showing 0.
void StationMetrics::RecordEnd(double seconds)
{
    lastDurationSeconds_ = seconds;
    anyEnded_ = true;
}

void StationMetrics::RecordSuccess(uint64_t bytes, double seconds, int64_t endTime)
{
    {
        std::lock_guard lock(mutex_);
        ++succeeded_;
        bytesSent_ += bytes;
        lastSuccessTime_ = endTime;
        RecordEnd(seconds);
    }
    // Writes only after the lock scope has closed, because Write calls Text, which locks mutex_
    // again; std::mutex is not recursive.
    WriteOrComplain();
}

// The end time is ignored here, because only a success moves the last-success timestamp.
void StationMetrics::RecordFailure(const std::string& reason, uint64_t bytes, double seconds, int64_t)
{
    {
        std::lock_guard lock(mutex_);
        // operator[] starts a new reason at zero, so each distinct label gets its own failure
        // series.
        ++failedByReason_[ReasonLabel(reason)];
        bytesSent_ += bytes;
        RecordEnd(seconds);
    }
    WriteOrComplain();
}

void StationMetrics::RecordStopped(double seconds)
{
    {
        std::lock_guard lock(mutex_);
        ++stopped_;
        RecordEnd(seconds);
    }
    WriteOrComplain();
}

// The served total adds successes, stops and the per-reason failures summed below. For example, 5
// successes, failures of 2 and 1, and 1 stop give 9.
std::string StationMetrics::Text() const
{
    std::lock_guard lock(mutex_);
    const std::string station = "station=\"" + PrometheusLabelValue(station_) + "\"";
    uint64_t failed = 0;
    for (const auto& [reason, count] : failedByReason_)
        failed += count;
    std::ostringstream out;
    out << "# HELP tdtool_terminals_served_total Terminals whose download ended (any result).\n"
        << "# TYPE tdtool_terminals_served_total counter\n"
        << "tdtool_terminals_served_total{" << station << "} " << succeeded_ + failed + stopped_ << "\n"
        << "# HELP tdtool_downloads_total Downloads ended, by result and failure reason.\n"
        << "# TYPE tdtool_downloads_total counter\n"
        << "tdtool_downloads_total{" << station << ",result=\"success\"} " << succeeded_ << "\n"
        << "tdtool_downloads_total{" << station << ",result=\"stopped\"} " << stopped_ << "\n";
    for (const auto& [reason, count] : failedByReason_)
        out << "tdtool_downloads_total{" << station << ",result=\"failure\",reason=\""
            << PrometheusLabelValue(reason) << "\"} " << count << "\n";
    out << "# HELP tdtool_bytes_sent_total Bytes of package files sent to terminals.\n"
        << "# TYPE tdtool_bytes_sent_total counter\n"
        << "tdtool_bytes_sent_total{" << station << "} " << bytesSent_ << "\n";
    if (anyEnded_)
        out << "# HELP tdtool_last_download_duration_seconds Duration of the last download that ended.\n"
            << "# TYPE tdtool_last_download_duration_seconds gauge\n"
            << "tdtool_last_download_duration_seconds{" << station << "} " << Number(lastDurationSeconds_)
            << "\n";
    // The timestamp gauge appears only after the first success, because lastSuccessTime_ stays 0
    // until then.
    if (lastSuccessTime_ > 0)
        out << "# HELP tdtool_last_success_timestamp_seconds Unix time of the last successful download.\n"
            << "# TYPE tdtool_last_success_timestamp_seconds gauge\n"
            << "tdtool_last_success_timestamp_seconds{" << station << "} " << lastSuccessTime_ << "\n";
    return out.str();
}

bool StationMetrics::Write(std::string& error)
{
    namespace fs = std::filesystem;
    // Held across the write and the rename, so two threads cannot interleave output into the same
    // temporary file.
    std::lock_guard writing(writeMutex_);
    const std::string text = Text();
    // The process id suffix keeps two processes that target the same path from sharing a temporary
    // file.
    const std::string temporary = path_ + ".tmp" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        // Flushes before the stream check so that buffered write errors show in the stream state.
        // On failure the temporary file is removed and the old target stays untouched.
        file.flush();
        if (!file) {
            error = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    // The temporary file sits beside the target, so the rename replaces it within the same
    // directory.
    fs::rename(temporary, path_, ec);
    if (ec) {
        error = "cannot replace " + path_ + ": " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Errors go only to stderr. The counters are kept, and the next Record call rewrites the whole
// file.
void StationMetrics::WriteOrComplain()
{
    std::string error;
    if (!Write(error))
        std::fprintf(stderr, "tdtool: metrics file: %s\n", error.c_str());
}
