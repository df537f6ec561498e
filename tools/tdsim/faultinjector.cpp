/*
 * Decides the faults for each request and makes noise bytes. Plan compares each request with the
 * previous one to recognise a retry after a negative or dropped answer. It applies the configured
 * faults to matching requests within the limit and records the outcome for the next call. Noise
 * draws from the seeded generator, and DefuseNoise breaks any frame header found in it.
 */
#include "faultinjector.h"

#include "link/framecodec.h"

#include <algorithm>

namespace {

const char* BadAnswerName(BadAnswerKind kind)
{
    switch (kind) {
    case BadAnswerKind::ZeroLength:
        return "bad-answer:zero-length";
    case BadAnswerKind::DataCrc:
        return "bad-answer:data-crc";
    case BadAnswerKind::Truncated:
        return "bad-answer:truncated";
    case BadAnswerKind::None:
        break;
    }
    return "";
}

} // namespace

nlohmann::json ANSWER_PLAN::Describe() const
{
    nlohmann::json list = nlohmann::json::array();
    // hang-up is listed instead of silent, because Plan sets silent whenever hangUp is set.
    if (hangUp)
        list.push_back("hang-up");
    else if (silent)
        list.push_back("silent");
    if (negative)
        list.push_back("negative");
    if (drop)
        list.push_back("drop");
    if (replay)
        list.push_back("replay");
    if (stale)
        list.push_back("stale");
    if (garbageBytes)
        list.push_back("garbage");
    if (badAnswer != BadAnswerKind::None)
        list.push_back(BadAnswerName(badAnswer));
    if (delayMs)
        list.push_back("delay");
    return list;
}

FaultInjector::FaultInjector(const FAULT_OPTIONS& options)
    : options_(options), random_(options.seed)
{
}

bool FaultInjector::Matches(const std::vector<uint8_t>& request) const
{
    // An empty command list matches every request. Otherwise the request's first byte must be in
    // the list, and an empty request never matches.
    if (options_.commands.empty())
        return true;
    return !request.empty() && std::find(options_.commands.begin(), options_.commands.end(),
                                         request[0]) != options_.commands.end();
}

ANSWER_PLAN FaultInjector::Plan(uint16_t sequence, const std::vector<uint8_t>& request)
{
    // A retry repeats the previous sequence and bytes after a negative or dropped answer. It
    // reuses that request's limit decision and is not counted again. Example with limit 2: the
    // third new matching request gets no faults, while a retry of the second still gets them.
    const bool retry = havePrevious_ && sequence == previousSequence_ &&
                       request == previousRequest_ && (previousNegative_ || previousDropped_);
    const bool matches = Matches(request);
    bool inLimit = false;
    if (matches) {
        if (retry)
            inLimit = previousInLimit_;
        else
            inLimit = options_.limit == 0 || ++matched_ <= options_.limit;
    }

    ANSWER_PLAN plan;
    plan.replay = retry && previousDropped_;
    if (inLimit) {
        plan.silent = options_.silent || options_.hangUp;
        plan.hangUp = options_.hangUp;
        // A retry is never answered negatively, so retrying after a negative answer brings the
        // real answer.
        plan.negative = options_.negativeFirst && !plan.silent && !retry;
        plan.stale = options_.staleAnswer;
        plan.garbageBytes = options_.garbageBytes;
        plan.badAnswer = options_.badAnswer;
        plan.delayMs = options_.answerDelayMs;
    }
    // Drops ignore the limit: the first dropCount matching requests that are neither silent nor
    // negative lose their answer, and retries count too. Example with dropCount 1: sequence 5 is
    // dropped, and its retry gets replay and is answered.
    if (matches && !plan.silent && !plan.negative && dropped_ < options_.dropCount) {
        plan.drop = true;
        ++dropped_;
    }

    havePrevious_ = true;
    previousSequence_ = sequence;
    previousRequest_ = request;
    previousNegative_ = plan.negative;
    previousDropped_ = plan.drop;
    previousInLimit_ = inLimit;
    return plan;
}

std::vector<uint8_t> FaultInjector::Noise(size_t count)
{
    std::vector<uint8_t> noise(count);
    std::uniform_int_distribution<int> byte(0, 255);
    // Each byte has a 1 in 6 chance of being a start byte and a 1 in 6 chance of starting a
    // start-and-format pair, which takes two places. Otherwise it is random.
    std::uniform_int_distribution<int> kind(0, 5);
    for (size_t i = 0; i < count; ++i) {
        switch (kind(random_)) {
        case 0:
            noise[i] = kFrameStart;
            break;
        case 1:
            noise[i] = kFrameStart;
            if (i + 1 < count)
                noise[++i] = kFrameFormat;
            break;
        default:
            noise[i] = static_cast<uint8_t>(byte(random_));
        }
    }
    if (count > 0)
        noise[0] = kFrameStart; // a stray start byte right away
    return noise;
}

void DefuseNoise(std::vector<uint8_t>& buffer, size_t from, size_t count)
{
    FRAME_HEADER header;
    // Only positions with a whole header's worth of bytes after them are checked. Overwriting the
    // start byte keeps a header from decoding there.
    for (size_t i = from; i < from + count && i + kFrameHeaderSize <= buffer.size(); ++i) {
        if (buffer[i] == kFrameStart && DecodeFrameHeader(&buffer[i], header))
            buffer[i] = 0x5A;
    }
}
