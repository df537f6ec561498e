#pragma once
// Turns the terminal's reply and the faults chosen for it into the bytes put on the line.
#include "faultinjector.h"
#include "simterminal.h"

#include <cstdint>
#include <vector>

struct ANSWER_BURST {
    uint32_t pauseBeforeMs = 0;   // pause before this burst (progress frames)
    std::vector<uint8_t> bytes;   // noise and one or more whole (or spoilt) frames
};

// Answers carry the request's sequence number: type 0x00, or 0x81 for a negative answer.
constexpr uint8_t kAnswerTypeNormal = 0x00;
// Status byte of the deliberately stale answer, so a tool that took it would show it.
constexpr uint8_t kStaleAnswerStatus = 0xEE;

std::vector<ANSWER_BURST> BuildAnswerBursts(const ANSWER_PLAN& plan, uint16_t sequence,
                                            uint8_t command, const SIM_REPLY& reply,
                                            FaultInjector& faults);
