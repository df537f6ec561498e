#pragma once
// One open byte stream to the tool (the pty master or an accepted TCP socket), read and
// written through the line-rate emulation. The descriptor is owned by the caller.
#include "linepacer.h"

#include <cstddef>
#include <cstdint>

class SimChannel {
public:
    enum : int { kNothing = 0, kClosed = -1, kHungUp = -2 };

    SimChannel(int fd, bool isSocket, LinePacer& pacer);

    // Waits up to waitMs for input and reads what the line rate allows: the byte count, or
    // kNothing, kClosed (peer closed or error), kHungUp (pty without a reader/writer).
    int Read(uint8_t* buffer, size_t capacity, int waitMs);
    // Writes all bytes, paced; false when the peer is gone, the line stalls for seconds, or a
    // stop was requested.
    bool WriteAll(const uint8_t* data, size_t length);

    int Fd() const { return fd_; }
    bool IsSocket() const { return isSocket_; }

private:
    int fd_;
    bool isSocket_;
    LinePacer& pacer_;
};
