/*
 * Builds and exchanges the file commands of a download and of a delete. CmdBeginFile announces a
 * file with its size and SHA-1, and CmdFileBlock then sends its data block by block. On serial
 * links each block may first be compressed by CompressBlockIfWorthwhile. CmdDelete removes files
 * and hands over to WaitForDeleteProgress when the terminal says progress frames follow. Each
 * command goes through CmdExchange and is judged by CheckStatusAnswer, which wants a two-byte
 * answer that echoes the request code. The time-out is 9000 ms, except for announcing files of a
 * mebibyte or more.
 */
#include "commands/filecommands.h"

#include "commands/commandbytes.h"
#include "commands/commandcore.h"

#include <zlib.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kCodeBeginFile = 0xF4;
constexpr uint8_t kCodeFileBlock = 0xF5;
constexpr uint8_t kCodeDelete = 0xF3;
constexpr uint8_t kCodeProgress = 0xF6;

constexpr uint32_t kFileTimeoutMs = 9000;
// The largest size that keeps the fixed time-out; 1048576 bytes and above scale with whole
// mebibytes.
constexpr uint32_t kLargeFileLimit = 1048575;
constexpr uint32_t kStatusAnswerCapacity = 64;
constexpr uint32_t kStatusAnswerLength = 2;

constexpr uint8_t kBlockFormat = 0x01;
constexpr uint8_t kStatusFileAlreadyPresent = 1;
constexpr uint8_t kStatusProgressFollows = 0xFF;
// Progress frames carry 0x80..0xE4; subtracting 0x80 gives 0..100 percent.
constexpr uint8_t kProgressFirst = 0x80;
constexpr uint8_t kProgressLast = 0xE4;
constexpr uint8_t kProgressDone = 0;
constexpr uint32_t kDeleteIdleLimitMs = 9000;
constexpr uint32_t kDeleteAnswerCapacity = 2;
// Pause before retrying a receive that failed at once, so a broken link is not spun on.
constexpr int kFailedReceivePauseMs = 50;

// Uses the steady clock, so changes to the wall clock neither shorten nor stretch the idle limit.
int64_t ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Checks a two-byte status answer: wrong length 255, wrong code 2.
int32_t CheckStatusAnswer(const uint8_t* answer, uint32_t length, uint8_t code)
{
    // The length is checked first, so the first byte of an empty answer is never read.
    if (length != kStatusAnswerLength)
        return CMD_FAILED;
    if (answer[0] != code)
        return CMD_BAD_ANSWER;
    return CMD_OK;
}

// Waits for the 0xF6 progress frames of a delete until the terminal reports the end.
int32_t WaitForDeleteProgress(COMM_LINK* link, CommandProgress* progress,
                              const std::string& progressText, const StopFlag* stop)
{
    // The idle timer restarts only on a valid progress frame; a frame of another code or length
    // ends the wait at once.
    auto lastProgress = Clock::now();
    for (;;) {
        if (stop && stop->load() != 0)
            return CMD_STOPPED;
        uint8_t frame[kStatusAnswerCapacity];
        uint32_t length = sizeof frame;
        int32_t result = CmdReceiveOnly(link, frame, &length);
        if (result == CMD_OK) {
            if (length != 2 || frame[0] != kCodeProgress)
                return CMD_BAD_ANSWER;
            const uint8_t value = frame[1];
            if (value == kProgressDone)
                return CMD_OK;
            // Example: 0xB2 reports 0x32, that is 50 of 100; 0x7F or 0xE5 fall outside the range
            // and fail.
            if (value < kProgressFirst || value > kProgressLast)
                return CMD_FAILED;
            if (progress)
                progress->Report(progressText, 100, value - kProgressFirst);
            lastProgress = Clock::now();
            continue;
        }
        // After more than 9000 ms without progress, the latest receive result is returned, whether
        // a time-out or another failure.
        if (ElapsedMs(lastProgress) > kDeleteIdleLimitMs)
            return result;
        if (result != CMD_TIMEOUT)
            std::this_thread::sleep_for(std::chrono::milliseconds(kFailedReceivePauseMs));
    }
}

} // namespace

uint32_t BeginFileTimeoutMs(uint32_t size)
{
    // Example: 5,500,000 bytes shifts to 5 whole mebibytes, giving 45000 ms; 1,048,576 bytes gives
    // 1 and so still 9000 ms.
    if (size > kLargeFileLimit)
        return (size >> 20) * kFileTimeoutMs;
    return kFileTimeoutMs;
}

int32_t CmdBeginFile(COMM_LINK* link, uint8_t kind, const std::string& terminalName,
                     uint32_t size, const uint8_t sha1[kSha1Size], const StopFlag* stop)
{
    // The request is the code, the kind, the name with its NUL, the size little-endian, then the
    // 20 SHA-1 bytes.
    std::vector<uint8_t> request{kCodeBeginFile, kind};
    request.insert(request.end(), terminalName.begin(), terminalName.end());
    request.push_back(0);
    AppendLe32(request, size);
    request.insert(request.end(), sha1, sha1 + kSha1Size);

    uint8_t answer[kStatusAnswerCapacity];
    uint32_t length = sizeof answer;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer, &length, BeginFileTimeoutMs(size), true, stop);
    if (result != CMD_OK)
        return result;
    result = CheckStatusAnswer(answer, length, kCodeBeginFile);
    if (result != CMD_OK)
        return result;
    // Any second byte other than the already-present status means the data blocks should follow.
    return answer[1] == kStatusFileAlreadyPresent ? CMD_FILE_PRESENT : CMD_OK;
}

bool CompressBlockIfWorthwhile(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out)
{
    out.clear();
    if (length == 0)
        return false;
    // The output buffer is only as large as the input, so a block that zlib cannot fit in that
    // space fails here and goes raw.
    out.resize(length);
    uLongf compressedLength = length;
    if (compress2(out.data(), &compressedLength, data, length, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    // At most 90 % of the raw size, in integers: 10 * compressed <= 9 * raw.
    if (static_cast<uint64_t>(compressedLength) * 10 > static_cast<uint64_t>(length) * 9)
        return false;
    // Example: a 6144-byte block that compresses to 5529 bytes passes (55290 <= 55296); 5530 bytes
    // does not.
    out.resize(compressedLength);
    return true;
}

int32_t CmdFileBlock(COMM_LINK* link, bool compressionAllowed, uint32_t offset,
                     const uint8_t* data, uint32_t length, const StopFlag* stop)
{
    std::vector<uint8_t> compressed;
    // TCP blocks are never compressed, whatever the terminal allowed.
    const bool useCompressed = link->kind == LINK_KIND_SERIAL && compressionAllowed &&
                               CompressBlockIfWorthwhile(data, length, compressed);
    const uint8_t* payload = useCompressed ? compressed.data() : data;
    const uint32_t payloadLength = useCompressed ? static_cast<uint32_t>(compressed.size()) : length;

    // The header is the code, the format byte, the compressed flag (1 or 0), then the offset
    // little-endian; the reserve counts these 7 bytes.
    std::vector<uint8_t> request{kCodeFileBlock, kBlockFormat, uint8_t(useCompressed ? 1 : 0)};
    request.reserve(7 + payloadLength);
    AppendLe32(request, offset);
    request.insert(request.end(), payload, payload + payloadLength);

    uint8_t answer[kStatusAnswerCapacity];
    uint32_t answerLength = sizeof answer;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer, &answerLength, kFileTimeoutMs, true, stop);
    if (result != CMD_OK)
        return result;
    return CheckStatusAnswer(answer, answerLength, kCodeFileBlock);
}

int32_t CmdDelete(COMM_LINK* link, const std::string& path, CommandProgress* progress,
                  const std::string& progressText, const StopFlag* stop)
{
    std::vector<uint8_t> request{kCodeDelete};
    request.insert(request.end(), path.begin(), path.end());
    request.push_back(0);   // with no path the single 0 asks for all user files

    uint8_t answer[kDeleteAnswerCapacity];
    uint32_t length = sizeof answer;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer, &length, kFileTimeoutMs, true, stop);
    if (result != CMD_OK)
        return result;
    result = CheckStatusAnswer(answer, length, kCodeDelete);
    if (result != CMD_OK)
        return result;
    // Any status other than 0xFF ends the delete at once with success; 0xFF hands over to the
    // progress wait with the same stop flag.
    if (answer[1] != kStatusProgressFollows)
        return CMD_OK;
    return WaitForDeleteProgress(link, progress, progressText, stop);
}
