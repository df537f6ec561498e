/*
 * Holds the board's side of a pseudo-terminal. Open creates the master, opens and keeps the slave
 * in raw mode at 9600 bit/s, and can publish the slave under a fixed path through a symbolic link.
 * Read and Write then work on the master only. The destructor removes the link and closes whatever
 * descriptors are open, also after a failed Open.
 */
#include "boardpty.h"

#include "linerate.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

BoardPty::~BoardPty()
{
    // linkPath_ is set only after the link was made, so a link this object did not create is never
    // removed.
    if (!linkPath_.empty())
        unlink(linkPath_.c_str());
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

bool BoardPty::Open(const std::string& linkPath, std::string& error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[PATH_MAX];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
        error = std::string("cannot open the slave: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&t);
    // CLOCAL makes the line ignore modem control lines, and CREAD enables receiving.
    t.c_cflag |= CLOCAL | CREAD;
    // Not the board's rate: the board checks that the station set its rate itself.
    cfsetspeed(&t, B9600);
    tcsetattr(slave_, TCSANOW, &t);
    if (!linkPath.empty()) {
        // Any existing file or link at the path is removed first, since symlink fails when the
        // path exists.
        unlink(linkPath.c_str());
        if (symlink(name, linkPath.c_str()) != 0) {
            error = "cannot link " + linkPath + ": " + std::strerror(errno);
            return false;
        }
        linkPath_ = linkPath;
    }
    return true;
}

bool BoardPty::Read(std::string& into, int timeoutMs)
{
    pollfd pfd{master_, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    // An interrupted poll counts as a time-out; any other poll error gives false.
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0 || !(pfd.revents & POLLIN))
        return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<size_t>(n));
    // EIO, which a pty master gives while no slave side is open, is treated like no data, so the
    // caller's loop goes on.
    return n >= 0 || errno == EAGAIN || errno == EINTR || errno == EIO;
}

bool BoardPty::Write(const std::string& bytes)
{
    size_t sent = 0;
    // A partial write continues from where it stopped; a full or interrupted write is retried
    // after 1 ms.
    while (sent < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                usleep(1000);
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool BoardPty::LineAt115200() const
{
    // The rate the station set on the slave is read from the master, since both ends share the
    // terminal settings.
    return LineRate(master_) == 115200;
}

void BoardPty::ReleaseExclusiveOpen()
{
    // TIOCNXCL clears exclusive mode on the slave, so the station's next open of it succeeds.
    ioctl(slave_, TIOCNXCL);
}
