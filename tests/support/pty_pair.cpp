/*
 * Creates a pseudo-terminal pair: the test keeps the master, and code under test opens the slave
 * path, directly or through a symbolic link. The master is raw and non-blocking, so Write loops
 * over partial writes and waits in poll on EAGAIN, while Read gathers up to count bytes until its
 * deadline. The destructor removes the link before closing the master.
 */
#include "support/pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

PtyPair::PtyPair()
{
    // On any failure master_ stays -1 and slavePath_ empty: Read then returns nothing and Write
    // fails.
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    termios raw{};
    const char* name = nullptr;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !(name = ptsname(fd)) || tcgetattr(fd, &raw) != 0) {
        close(fd);
        return;
    }
    // Raw mode stops the pty from echoing or translating bytes, so framed data passes through
    // unchanged.
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    slavePath_ = name;
    master_ = fd;
}

PtyPair::~PtyPair()
{
    RemoveLink();
    CloseMaster();
}

bool PtyPair::MakeLink(const std::string& linkPath)
{
    // One link at a time: any earlier link is removed first.
    RemoveLink();
    if (symlink(slavePath_.c_str(), linkPath.c_str()) != 0)
        return false;
    linkPath_ = linkPath;
    return true;
}

void PtyPair::RemoveLink()
{
    if (!linkPath_.empty())
        unlink(linkPath_.c_str());
    linkPath_.clear();
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

bool PtyPair::Write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

std::string PtyPair::Read(size_t count, int timeoutMs)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (got.size() < count && master_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        // A timeout or poll error goes back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        // Capping each read at what is still wanted keeps got from exceeding count.
        size_t want = std::min(sizeof(buffer), count - got.size());
        ssize_t n = read(master_, buffer, want);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else // EIO while no slave is open: wait a little instead of spinning
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}
