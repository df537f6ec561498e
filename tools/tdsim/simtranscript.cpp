/*
 * Writes the transcript as JSON lines to a file opened once. Record stamps each entry with its
 * kind and the milliseconds since construction, then writes the line under a mutex. Until Open
 * succeeds with a non-empty path, Record does nothing.
 */
#include "simtranscript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SimTranscript::SimTranscript() : start_(std::chrono::steady_clock::now()) {}

SimTranscript::~SimTranscript()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SimTranscript::Open(const std::string& path, std::string& error)
{
    if (path.empty())
        return true;
    // O_TRUNC starts a fresh file on each run, and O_APPEND places every write at the current end.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int64_t SimTranscript::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start_)
        .count();
}

// The entry is taken by value because kind and time are added to it.
void SimTranscript::Record(const std::string& kind, nlohmann::json entry)
{
    if (fd_ < 0)
        return;
    entry["kind"] = kind;
    entry["time"] = ElapsedMs();
    // Replacement of invalid UTF-8 keeps a terminal's odd bytes from breaking the file.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    // The mutex keeps lines from different threads from interleaving when a write is split into
    // parts.
    std::lock_guard<std::mutex> lock(mutex_);
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd_, line.data() + done, line.size() - done);
        // An interrupted write is retried (the stop handlers are installed without SA_RESTART).
        // Any other failure drops the rest of the line.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}
