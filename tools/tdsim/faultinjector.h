#pragma once
// Decides, request by request, which faults the simulated terminal shows, and makes the noise
// bytes it puts on the line.
#include "simoptions.h"

#include <cstdint>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

// What to do with the answer to one request.
struct ANSWER_PLAN {
    bool silent = false;        // no answer, request not carried out
    bool hangUp = false;        // the connection is closed instead of answering
    bool negative = false;      // a 0x81 frame instead of the answer, request not carried out
    bool drop = false;          // carried out, answer not sent
    bool replay = false;        // a retry of a dropped answer: send the kept answer again
    bool stale = false;         // an answer with the previous sequence number first
    uint32_t garbageBytes = 0;  // noise before every frame sent
    BadAnswerKind badAnswer = BadAnswerKind::None;
    uint32_t delayMs = 0;

    // The faults as a list of names for the transcript.
    nlohmann::json Describe() const;
};

class FaultInjector {
public:
    explicit FaultInjector(const FAULT_OPTIONS& options);

    ANSWER_PLAN Plan(uint16_t sequence, const std::vector<uint8_t>& request);
    // A new connection: nothing that follows is a retry of what came before.
    void ForgetPrevious() { havePrevious_ = false; }
    // count bytes of noise: random bytes with stray 0xA5 and 0xA5 0x01 pairs (false starts).
    std::vector<uint8_t> Noise(size_t count);

private:
    bool Matches(const std::vector<uint8_t>& request) const;

    FAULT_OPTIONS options_;
    std::mt19937 random_;
    uint32_t matched_ = 0;   // new matching requests seen (retries not counted)
    uint32_t dropped_ = 0;
    // The previous request, to recognise a retry (same sequence number, same data).
    bool havePrevious_ = false;
    uint16_t previousSequence_ = 0;
    std::vector<uint8_t> previousRequest_;
    bool previousNegative_ = false;
    bool previousDropped_ = false;
    bool previousInLimit_ = false;
};

// Breaks every valid frame header that starts inside buffer[from, from + count), so noise can
// never be taken for a frame (also not together with the bytes that follow it).
void DefuseNoise(std::vector<uint8_t>& buffer, size_t from, size_t count);
