#pragma once
// Small checks shared by the command implementations.
#include <cstdint>

// True when the answer has at least the code and status bytes and starts with code.
inline bool AnswerHasCode(const uint8_t* answer, uint32_t length, uint8_t code)
{
    return length >= 2 && answer[0] == code;
}
// The larger of a caller's time-out and a command's minimum.
inline uint32_t AtLeastMs(uint32_t timeoutMs, uint32_t minimumMs)
{
    return timeoutMs > minimumMs ? timeoutMs : minimumMs;
}
