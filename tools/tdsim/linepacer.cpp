/*
 * Paces traffic to a serial line rate by keeping, for each direction, the time until which the
 * line is busy. A writer asks Allowance, moves at most that many bytes, then reports them with
 * Passed, which pushes the busy time forward by ten bit times per byte. A reader uses StartIn,
 * InAllowance and InPassed, so input is handed over only once its line time has elapsed. With a
 * rate of 0, every call reports no limit.
 */
#include "linepacer.h"

#include <algorithm>

namespace {

constexpr size_t kUnpacedChunk = 1 << 16;
// Bytes move in slices of about this many milliseconds of line time.
constexpr uint64_t kSliceMs = 5;

} // namespace

void LinePacer::SetRate(uint32_t bitsPerSecond)
{
    bitsPerSecond_ = bitsPerSecond;
}

size_t LinePacer::Allowance(Direction direction) const
{
    if (!Active())
        return kUnpacedChunk;
    if (busyUntil_[direction] > Clock::now())
        return 0;
    // About five milliseconds of bytes: at 9600 bit/s, 960 bytes/s times 5 / 1000 gives 4. After a
    // cut-short write, the time already overrun since busyUntil_ is added back, so a late wake-up
    // does not slow the line. The clamp keeps at least one byte moving.
    const uint64_t bytesPerSlice = uint64_t(bitsPerSecond_) / 10 * kSliceMs / 1000;
    uint64_t late = 0;
    if (continuing_[direction]) {
        const auto lateNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
            Clock::now() - busyUntil_[direction]).count();
        late = uint64_t(lateNs) * (bitsPerSecond_ / 10) / 1000000000ull;
    }
    return static_cast<size_t>(std::clamp<uint64_t>(bytesPerSlice + late, 1, kUnpacedChunk));
}

int LinePacer::WaitMs(Direction direction) const
{
    if (!Active())
        return 0;
    auto left = busyUntil_[direction] - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void LinePacer::Passed(Direction direction, size_t bytes, bool more)
{
    if (!Active())
        return;
    // Ten bit times per byte (start, eight data bits, stop).
    const auto lineTime = std::chrono::nanoseconds(uint64_t(bytes) * 10 * 1000000000ull /
                                                   bitsPerSecond_);
    // A write that continues a cut one starts exactly where the last ended; otherwise it starts no
    // earlier than now. For example, 10 bytes at 9600 bit/s add about 10.4 ms.
    const auto start = continuing_[direction] ? busyUntil_[direction]
                                              : std::max(busyUntil_[direction], Clock::now());
    busyUntil_[direction] = start + std::chrono::duration_cast<Clock::duration>(lineTime);
    continuing_[direction] = more;
}

bool LinePacer::StartIn()
{
    if (!Active() || continuing_[In])
        return false;
    continuing_[In] = true;
    busyUntil_[In] = std::max(busyUntil_[In], Clock::now());
    return true;
}

size_t LinePacer::InAllowance() const
{
    if (!Active())
        return kUnpacedChunk;
    if (!continuing_[In])
        return kUnpacedChunk;   // idle: StartIn decides once data is there
    const auto sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
        Clock::now() - busyUntil_[In]).count();
    // Still inside the line time of bytes already read, or just after StartIn: nothing has
    // finished arriving yet.
    if (sinceNs <= 0)
        return 0;
    const uint64_t bytes = uint64_t(sinceNs) * (bitsPerSecond_ / 10) / 1000000000ull;
    return static_cast<size_t>(std::min<uint64_t>(bytes, kUnpacedChunk));
}

int LinePacer::InWaitMs() const
{
    return 1;
}

void LinePacer::InPassed(size_t bytes, bool more)
{
    if (!Active())
        return;
    // Advances from the previous busy time, not from now, so input read in pieces keeps the
    // elapsed time already counted.
    busyUntil_[In] += std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(uint64_t(bytes) * 10 * 1000000000ull / bitsPerSecond_));
    continuing_[In] = more;
}
