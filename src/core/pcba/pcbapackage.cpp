/*
 * Splits the bytes from a PCBA board into key and value packages. TakePcbaPackage tries a binary
 * frame at the front of the buffer, otherwise a CRLF-ended "key:value" line.
 * PcbaPackageReader::Read keeps leftover bytes in buffer_ across calls. It alternates taking
 * packages with receiving chunks until one arrives, stop is set, time runs out or the link fails.
 */
#include "pcba/pcbapackage.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "link/framecodec.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A framed answer at the front of the buffer. Returns false while it is incomplete.
bool TakeFrame(std::string& buffer, const FRAME_HEADER& header, PCBA_PACKAGE& package)
{
    using enum StringId;
    // A frame without payload becomes the answer PCBA_FF; a negative one also records its sequence
    // and the switch-failed text.
    if (header.length == 0) {
        if (header.type == kFrameTypeNegative) {
            package.negativeSequence = header.sequence;
            package.value = LoadStr(S_PCBA_SWITCH_FAILED);
        }
        package.key = "PCBA_FF";
        buffer.erase(0, kFrameHeaderSize);
        return true;
    }
    const size_t total = kFrameHeaderSize + static_cast<size_t>(header.length);
    // While the payload is incomplete the buffer is left as it is, so a later call retries with
    // more bytes.
    if (buffer.size() < total)
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(buffer.data()) + kFrameHeaderSize;
    package.key = StrPrintf("PCBA_%02X", data[0]);
    if (header.length > 1 && data[1] != 0)
        package.value = StrPrintf("%s, retCode:%d", LoadStr(S_PCBA_SWITCH_FAILED), data[1]);
    buffer.erase(0, total);
    return true;
}

bool FrameHeaderAtFront(const std::string& buffer, FRAME_HEADER& header)
{
    // Needs more than 13 bytes and the start byte before the header is decoded.
    if (buffer.size() <= 13 || static_cast<uint8_t>(buffer[0]) != kFrameStart)
        return false;
    return DecodeFrameHeader(reinterpret_cast<const uint8_t*>(buffer.data()), header);
}

}  // namespace

bool TakePcbaPackage(std::string& buffer, PCBA_PACKAGE& package)
{
    package = PCBA_PACKAGE{};
    FRAME_HEADER header;
    if (FrameHeaderAtFront(buffer, header))
        return TakeFrame(buffer, header, package);
    for (;;) {
        const size_t end = buffer.find("\r\n");
        if (end == std::string::npos)
            return false;
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        const size_t colon = line.find(':');
        // Lines without a colon are dropped and the next one tried; only the first colon splits,
        // so the value may hold colons.
        if (colon == std::string::npos)
            continue;
        package.key = line.substr(0, colon);
        package.value = line.substr(colon + 1);
        return true;
    }
}

std::string PcbaPortLabel(const COMM_LINK& link)
{
    if (link.port != 0)
        return StrPrintf("COM%u", link.port);
    return link.device;
}

PcbaReadResult PcbaPackageReader::Read(COMM_LINK& link, PCBA_PACKAGE& package, std::string& error,
                                       const StopFlag& stop, int timeoutMs)
{
    const auto start = Clock::now();
    uint8_t chunk[kPcbaReadChunk];
    for (;;) {
        if (TakePcbaPackage(buffer_, package))
            return PcbaReadResult::Package;
        if (buffer_.size() > kPcbaBufferLimit)
            buffer_.clear();
        if (stop.load()) {
            error = PcbaPortLabel(link) + " Thread terminated.";
            return PcbaReadResult::Stopped;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The timeout counts from the start of this call, not from the last byte received.
        if (elapsed >= timeoutMs) {
            error = StrPrintf("%s Timeout[%dms].", PcbaPortLabel(link).c_str(), timeoutMs);
            return PcbaReadResult::Timeout;
        }
        uint32_t n = sizeof chunk;
        const uint8_t code = link.receive(link.handle, chunk, &n);
        if (code == LINK_OK && n > 0) {
            buffer_.append(reinterpret_cast<const char*>(chunk), n);
            continue;
        }
        if (code != LINK_OK && code != LINK_TIMEOUT) {
            error = StrPrintf("%s serial_read() error, iReadLen[%d]", PcbaPortLabel(link).c_str(),
                              -1);
            return PcbaReadResult::ReadError;
        }
        // Waits at most 20 ms, or what is left of the timeout, before polling again; without a
        // wait hook it sleeps 5 ms.
        const int left = timeoutMs - static_cast<int>(elapsed);
        if (link.wait)
            link.wait(link.handle, left < 20 ? left : 20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
