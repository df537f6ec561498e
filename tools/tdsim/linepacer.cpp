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
    const uint64_t bytesPerSlice = uint64_t(bitsPerSecond_) / 10 * kSliceMs / 1000;
    return static_cast<size_t>(std::clamp<uint64_t>(bytesPerSlice, 1, kUnpacedChunk));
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

void LinePacer::Passed(Direction direction, size_t bytes)
{
    if (!Active())
        return;
    // Ten bit times per byte (start, eight data bits, stop).
    const auto lineTime = std::chrono::nanoseconds(uint64_t(bytes) * 10 * 1000000000ull /
                                                   bitsPerSecond_);
    busyUntil_[direction] = std::max(busyUntil_[direction], Clock::now()) +
                            std::chrono::duration_cast<Clock::duration>(lineTime);
}
