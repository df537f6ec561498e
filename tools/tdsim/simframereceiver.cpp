/*
 * Cuts the tool's byte stream into request frames. Feed appends bytes, and each Next call scans
 * from pos_ for the start byte, decodes a header and checks length, data CRC and type. It returns
 * one frame, one error or None, advancing pos_ past whatever it consumed. A run of skipped bytes
 * is always reported, as a "garbage" error, before the frame or rejection that follows it.
 */
#include "simframereceiver.h"

#include "hextext.h"
#include "link/crc16.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kSkippedBytesShown = 64;
constexpr size_t kCompactThreshold = 1 << 16;

} // namespace

void SimFrameReceiver::Feed(const uint8_t* data, size_t length)
{
    Compact();
    buffer_.insert(buffer_.end(), data, data + length);
}

void SimFrameReceiver::Reset()
{
    buffer_.clear();
    pos_ = 0;
    skippedCount_ = 0;
    skippedStart_.clear();
}

void SimFrameReceiver::Compact()
{
    // Consumed bytes are erased only when at least 64 KiB and at least half the buffer are
    // consumed, so the cost of the erase is spread over many frames.
    if (pos_ >= kCompactThreshold && pos_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(pos_));
        pos_ = 0;
    }
}

void SimFrameReceiver::SkipBytes(size_t count)
{
    // Keeps only the first 64 skipped bytes for the report. For example, 60 already kept and 10
    // more skipped keeps 4 of them. It must run before pos_ moves, while At(0) still points at the
    // skipped bytes.
    size_t keep = std::min(count, kSkippedBytesShown - std::min(kSkippedBytesShown,
                                                                 skippedStart_.size()));
    skippedStart_.insert(skippedStart_.end(), At(0), At(0) + keep);
    skippedCount_ += count;
    pos_ += count;
}

bool SimFrameReceiver::TakeSkippedReport(nlohmann::json& error)
{
    if (skippedCount_ == 0)
        return false;
    error = {{"error", "garbage"},
             {"skipped", skippedCount_},
             {"bytes", TranscriptHex(skippedStart_.data(), skippedStart_.size())}};
    skippedCount_ = 0;
    skippedStart_.clear();
    return true;
}

SimFrameReceiver::Result SimFrameReceiver::Reject(const std::string& text,
                                                  const FRAME_HEADER& header, size_t drop,
                                                  nlohmann::json& error)
{
    error = {{"error", text},
             {"sequence", header.sequence},
             {"type", header.type},
             {"length", header.length},
             {"header", TranscriptHex(At(0), kFrameHeaderSize)}};
    pos_ += drop;
    return Result::Error;
}

SimFrameReceiver::Result SimFrameReceiver::Next(SIM_RX_FRAME& frame, nlohmann::json& error)
{
    for (;;) {
        if (Available() == 0)
            return Result::None;
        const uint8_t* start = static_cast<const uint8_t*>(
            std::memchr(At(0), kFrameStart, Available()));
        if (!start) {
            SkipBytes(Available());
            return Result::None;
        }
        SkipBytes(static_cast<size_t>(start - At(0)));
        if (Available() < kFrameHeaderSize)
            return Result::None;
        FRAME_HEADER header;
        if (!DecodeFrameHeader(At(0), header)) {
            // An undecodable header: drop just the start byte and search again from the next one.
            SkipBytes(1);
            continue;
        }
        // A readable header ends a run of skipped bytes: report the run first, then come back.
        if (TakeSkippedReport(error))
            return Result::Error;
        // A zero length has no data to wait for, so the whole header is dropped.
        if (header.length == 0)
            return Reject("zero length", header, kFrameHeaderSize, error);
        // The length itself may be corrupt, so only the start byte is dropped and a real header
        // hidden inside can still be found.
        if (header.length > kSimMaxFrameData)
            return Reject("too large", header, 1, error);
        if (Available() < kFrameHeaderSize + header.length)
            return Result::None;
        const uint8_t* data = At(kFrameHeaderSize);
        // A CRC mismatch drops one byte for the same reason.
        if (Crc16(0, data, header.length) != header.dataCrc)
            return Reject("data crc", header, 1, error);
        // The data CRC matched, so the frame is taken as well formed and dropped whole.
        if (header.type != kFrameTypeRequest)
            return Reject("frame type", header, kFrameHeaderSize + header.length, error);
        frame.header = header;
        std::memcpy(frame.headerBytes, At(0), kFrameHeaderSize);
        frame.data.assign(data, data + header.length);
        pos_ += kFrameHeaderSize + header.length;
        return Result::Frame;
    }
}

bool SimFrameReceiver::GiveUpPending(nlohmann::json& error)
{
    if (TakeSkippedReport(error))
        return true;
    if (!HasPending())
        return false;
    FRAME_HEADER header;
    // A whole, readable header is reported as incomplete. Dropping one byte lets the bytes after
    // it be scanned again on the next Next call.
    if (Available() >= kFrameHeaderSize && DecodeFrameHeader(At(0), header)) {
        error = {{"error", "incomplete"},
                 {"sequence", header.sequence},
                 {"length", header.length},
                 {"received", Available() - kFrameHeaderSize},
                 {"header", TranscriptHex(At(0), kFrameHeaderSize)}};
        pos_ += 1;
        return true;
    }
    // Fewer bytes than a header, or an unreadable one: everything held becomes garbage and is
    // reported at once.
    SkipBytes(Available());
    return TakeSkippedReport(error);
}
