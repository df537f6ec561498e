/*
 * Builds the bursts of bytes the simulated terminal writes for one request. A silent plan gives
 * none. Otherwise there is an optional stale frame, then either a negative frame or the reply's
 * frames, and each frame is preceded by plan.garbageBytes of defused noise. The first burst
 * carries plan.delayMs, and each later reply frame gets its own burst after reply.gapMs.
 */
#include "answerframes.h"

#include "link/framecodec.h"

namespace {

// The frame is built whole and then spoilt. ZeroLength replaces it with a frame that has no data.
// DataCrc flips the lowest bit of the last byte, but only when bytes follow the header. Truncated
// keeps the header plus half the data length, so 10 data bytes leave the header and 5 bytes.
std::vector<uint8_t> SpoiltFrame(BadAnswerKind kind, uint16_t sequence,
                                 const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> frame = BuildFrame(sequence, kAnswerTypeNormal, data.data(),
                                            static_cast<uint32_t>(data.size()));
    switch (kind) {
    case BadAnswerKind::ZeroLength:
        return BuildFrame(sequence, kAnswerTypeNormal, nullptr, 0);
    case BadAnswerKind::DataCrc:
        if (frame.size() > kFrameHeaderSize)
            frame.back() ^= 0x01;
        break;
    case BadAnswerKind::Truncated:
        frame.resize(kFrameHeaderSize + data.size() / 2);
        break;
    case BadAnswerKind::None:
        break;
    }
    return frame;
}

// Appends noise (when asked for) and then the frame to the burst.
void AppendWithNoise(ANSWER_BURST& burst, const std::vector<uint8_t>& frame, uint32_t noiseBytes,
                     FaultInjector& faults)
{
    const size_t noiseStart = burst.bytes.size();
    std::vector<uint8_t> noise = faults.Noise(noiseBytes);
    burst.bytes.insert(burst.bytes.end(), noise.begin(), noise.end());
    burst.bytes.insert(burst.bytes.end(), frame.begin(), frame.end());
    // Defusing runs after the frame is appended, so headers that start in the noise and run into
    // the frame's bytes are checked too.
    DefuseNoise(burst.bytes, noiseStart, noise.size());
}

} // namespace

std::vector<ANSWER_BURST> BuildAnswerBursts(const ANSWER_PLAN& plan, uint16_t sequence,
                                            uint8_t command, const SIM_REPLY& reply,
                                            FaultInjector& faults)
{
    std::vector<ANSWER_BURST> bursts;
    if (plan.silent)
        return bursts;
    ANSWER_BURST first;
    first.pauseBeforeMs = plan.delayMs;
    if (plan.stale) {
        // The stale frame carries sequence - 1 (65535 when the sequence is 0) and goes into the
        // first burst, ahead of whatever follows.
        const std::vector<uint8_t> staleData{command, kStaleAnswerStatus};
        AppendWithNoise(first,
                        BuildFrame(static_cast<uint16_t>(sequence - 1), kAnswerTypeNormal,
                                   staleData.data(), static_cast<uint32_t>(staleData.size())),
                        plan.garbageBytes, faults);
    }
    if (plan.drop) {
        // The answer is lost; a stale one still arrives when asked for.
        if (!first.bytes.empty())
            bursts.push_back(std::move(first));
        return bursts;
    }
    if (plan.negative) {
        AppendWithNoise(first, BuildFrame(sequence, kFrameTypeNegative, &command, 1),
                        plan.garbageBytes, faults);
        bursts.push_back(std::move(first));
        return bursts;
    }
    for (size_t i = 0; i < reply.frames.size(); ++i) {
        ANSWER_BURST next;
        ANSWER_BURST& burst = i == 0 ? first : next;
        if (i > 0)
            burst.pauseBeforeMs = reply.gapMs;
        // Only the first frame is spoilt, and only the first burst holds the stale frame and the
        // delay.
        const BadAnswerKind spoil = i == 0 ? plan.badAnswer : BadAnswerKind::None;
        // Each further frame of a multi-frame answer carries the next sequence number: the
        // tool advances its counter after every "more frames follow" listing frame.
        const uint16_t frameSequence = static_cast<uint16_t>(sequence + i);
        AppendWithNoise(burst, SpoiltFrame(spoil, frameSequence, reply.frames[i]),
                        plan.garbageBytes, faults);
        bursts.push_back(i == 0 ? std::move(first) : std::move(next));
    }
    // An empty reply sends only the stale frame, if there is one.
    if (reply.frames.empty() && !first.bytes.empty())
        bursts.push_back(std::move(first));
    return bursts;
}
