#pragma once
// The terminal's frame receiver: cuts the tool's byte stream into frames. Bytes before a
// valid header are skipped (resynchronisation on 0xA5), headers and data are checked with
// their CRCs, and everything rejected is reported so it can go into the transcript.
#include "link/framecodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Larger announced lengths are taken for a corrupt header.
constexpr uint32_t kSimMaxFrameData = 16u << 20;

struct SIM_RX_FRAME {
    FRAME_HEADER header;
    uint8_t headerBytes[kFrameHeaderSize] = {};
    std::vector<uint8_t> data;
};

class SimFrameReceiver {
public:
    enum class Result { None, Frame, Error };

    void Feed(const uint8_t* data, size_t length);
    // The next frame or rejection in the stream; None when more bytes are needed.
    // An error fills error with {"error": text, ...details}.
    Result Next(SIM_RX_FRAME& frame, nlohmann::json& error);
    // The line went quiet with bytes still held: reports them ("incomplete" for a frame whose
    // data did not all come, "garbage" for loose bytes) and drops the first byte so the rest
    // is scanned again. False when nothing was held.
    bool GiveUpPending(nlohmann::json& error);
    bool HasPending() const { return buffer_.size() > pos_; }
    void Reset();

private:
    size_t Available() const { return buffer_.size() - pos_; }
    const uint8_t* At(size_t offset) const { return buffer_.data() + pos_ + offset; }
    void SkipBytes(size_t count);
    bool TakeSkippedReport(nlohmann::json& error);
    Result Reject(const std::string& text, const FRAME_HEADER& header, size_t drop,
                  nlohmann::json& error);
    void Compact();

    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t skippedCount_ = 0;
    std::vector<uint8_t> skippedStart_; // first bytes of the skipped run, for the report
};
