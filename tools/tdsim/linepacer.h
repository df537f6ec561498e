#pragma once
// Line-rate emulation: a serial line of N bit/s carries at most N/10 bytes per second in each
// direction. Each direction is modelled as busy until the bytes already moved would have
// left the wire; idle time earns no credit, so bursts never exceed the rate.
#include <chrono>
#include <cstddef>
#include <cstdint>

class LinePacer {
public:
    enum Direction { In = 0, Out = 1 };

    // 0 switches the emulation off.
    void SetRate(uint32_t bitsPerSecond);
    uint32_t Rate() const { return bitsPerSecond_; }
    bool Active() const { return bitsPerSecond_ != 0; }

    // Bytes that may move now in one go (large when the emulation is off); 0 = wait WaitMs().
    size_t Allowance(Direction direction) const;
    int WaitMs(Direction direction) const;
    // Accounts for bytes that moved.
    void Passed(Direction direction, size_t bytes);

private:
    using Clock = std::chrono::steady_clock;
    uint32_t bitsPerSecond_ = 0;
    Clock::time_point busyUntil_[2] = {};
};
