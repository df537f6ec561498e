/*
 * Wraps read, pread, write and pwrite in loops that retry after EINTR and continue after partial
 * transfers, and builds an atomic file replacement on WriteFully. The read helpers stop early only
 * at end of file or on error, returning the partial count when some bytes arrived; the write
 * helpers report only success or failure.
 */
#include "common/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ssize_t ReadFully(int fd, void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t PreadFully(int fd, void* buffer, size_t size, uint64_t offset)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        // The offset advances by done, so each retry continues where the last partial read ended,
        // without moving the file position.
        ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const void* data, size_t size)
{
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, in, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return with bytes left would otherwise loop forever, so it counts as failure.
        if (n <= 0)
            return false;
        in += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PwriteFully(int fd, const void* data, size_t size, uint64_t offset)
{
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, in, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        in += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string& error)
{
    std::string temp = path + ".XXXXXX";
    // mkstemp fills the XXXXXX in place, so temp then holds the real name for rename and unlink;
    // beside path, the rename stays within one file system.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; a result or side file is read by other programs.
    fchmod(fd, 0644);
    bool written = WriteFully(fd, text.data(), text.size()) && fsync(fd) == 0;
    // Saved before close and rename can overwrite errno, so the message names the first failure.
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (written && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    error = std::strerror(written ? errno : writeError);
    unlink(temp.c_str());
    return false;
}
