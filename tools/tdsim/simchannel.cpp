/*
 * Moves bytes between the simulator and one descriptor at the emulated line rate. Read asks the
 * pacer how much input has finished arriving and reads at most that much. WriteAll writes in
 * allowance-sized pieces and reports each piece to the pacer, retrying until everything is
 * written, a stop is requested or progress stalls for three seconds.
 */
#include "simchannel.h"

#include "stopsignal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

constexpr int kWriteStallMs = 3000;
constexpr int kWritePollMs = 50;

} // namespace

SimChannel::SimChannel(int fd, bool isSocket, LinePacer& pacer)
    : fd_(fd), isSocket_(isSocket), pacer_(pacer)
{
}

int SimChannel::Read(uint8_t* buffer, size_t capacity, int waitMs)
{
    size_t allowance = pacer_.InAllowance();
    // The line is still carrying earlier input: sleep briefly instead of polling.
    if (allowance == 0) {
        SleepUnlessStopped(std::min(waitMs, pacer_.InWaitMs()));
        return kNothing;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    if (ready <= 0)
        return kNothing;
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR))
            return isSocket_ ? kClosed : kHungUp;
        return kNothing;
    }
    // Data has just appeared on an idle line. Its first bytes only now start their line time, so
    // the read comes on a later call.
    if (pacer_.StartIn())
        return kNothing;
    ssize_t n = read(fd_, buffer, std::min(capacity, allowance));
    if (n > 0) {
        // A read that filled the whole allowance may have left bytes behind, so the line stays
        // marked as continuing.
        pacer_.InPassed(static_cast<size_t>(n), static_cast<size_t>(n) == allowance);
        return static_cast<int>(n);
    }
    // EAGAIN or EINTR means nothing to read yet. On a pty, EIO means the other side is not open.
    // Any other error, or end of stream (n == 0), counts as closed.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return kNothing;
    if (n < 0 && errno == EIO && !isSocket_)
        return kHungUp;
    return kClosed;
}

bool SimChannel::WriteAll(const uint8_t* data, size_t length)
{
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    size_t done = 0;
    while (done < length) {
        if (StopRequested().load())
            return false;
        size_t allowance = pacer_.Allowance(LinePacer::Out);
        if (allowance == 0) {
            SleepUnlessStopped(pacer_.WaitMs(LinePacer::Out));
            continue;
        }
        size_t chunk = std::min(length - done, allowance);
        ssize_t n = isSocket_ ? send(fd_, data + done, chunk, MSG_NOSIGNAL)
                              : write(fd_, data + done, chunk);
        if (n > 0) {
            done += static_cast<size_t>(n);
            // Every write except the last is cut by the allowance, so the pacer keeps the line
            // busy without a gap between pieces.
            pacer_.Passed(LinePacer::Out, static_cast<size_t>(n), done < length);
            lastProgress = Clock::now();
            continue;
        }
        const bool hungUp = n < 0 && errno == EIO && !isSocket_;
        if (n < 0 && errno != EAGAIN && errno != EINTR && !hungUp)
            return false;
        // The stall clock runs from the last successful write, so a slow but moving line is never
        // cut off.
        if (Clock::now() - lastProgress > std::chrono::milliseconds(kWriteStallMs))
            return false;
        if (hungUp) {
            // A pty with nobody on the other side: wait for the tool to open it again.
            SleepUnlessStopped(kWritePollMs);
            continue;
        }
        // The poll result is not checked: the loop simply tries the write again.
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, kWritePollMs);
    }
    return true;
}
