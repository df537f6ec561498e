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
    // Incoming bytes delivered when their transmission has ended: StartIn when data appears
    // on an idle line (true: wait, the first bytes are only now on their way), InAllowance the
    // bytes transmitted by now (0: wait InWaitMs), InPassed after reading them.
    bool StartIn();
    size_t InAllowance() const;
    int InWaitMs() const;
    void InPassed(size_t bytes, bool more);
    // Accounts for bytes that moved.
    // more: the bytes were cut by the allowance, so the line stays busy without a gap.
    void Passed(Direction direction, size_t bytes, bool more = false);

private:
    using Clock = std::chrono::steady_clock;
    uint32_t bitsPerSecond_ = 0;
    Clock::time_point busyUntil_[2] = {};
    bool continuing_[2] = {false, false};
};
