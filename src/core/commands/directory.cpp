/*
 * Lists a terminal directory with command 0xF2. The request is sent once, then answer frames are
 * received one at a time until a frame with status 0 arrives. Each frame's entries are parsed by
 * ParseDirectoryEntries and appended to the caller's vector, which is never cleared here. The
 * link's sequence number moves up after each frame with status 4.
 */
#include "commands/directory.h"

#include "commands/commandcore.h"

#include <chrono>
#include <cstring>
#include <utility>
#include <memory>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kCodeList = 0xF2;
constexpr uint8_t kStatusLastFrame = 0;
constexpr uint8_t kStatusMoreFrames = 4;
constexpr uint32_t kListFrameCapacity = 65537;
constexpr uint32_t kListIdleLimitMs = 9000;

int64_t ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

} // namespace

int32_t ParseDirectoryEntries(const uint8_t* data, uint32_t length, std::vector<FILE_ITEM>& entries,
                              size_t maxEntries)
{
    uint32_t pos = 0;
    // An entry needs its type byte and at least the NUL of its name, so a single leftover byte
    // ends parsing without an entry. Bytes 01 'a' 00 give a directory named "a" and leave pos at
    // 3.
    while (length - pos > 1) {
        if (entries.size() >= maxEntries)
            return CMD_BAD_ANSWER;
        FILE_ITEM item;
        item.type = data[pos++];
        item.isDirectory = item.type == kFileTypeDirectory ? 1 : 0;
        const void* end = std::memchr(data + pos, 0, length - pos);
        if (!end)
            return CMD_BAD_ANSWER;
        const size_t nameLength = static_cast<const uint8_t*>(end) - (data + pos);
        if (nameLength >= kFileItemNameSize)
            return CMD_BAD_ANSWER;
        item.name.assign(reinterpret_cast<const char*>(data + pos), nameLength);
        pos += static_cast<uint32_t>(nameLength) + 1;
        entries.push_back(std::move(item));
    }
    return CMD_OK;
}

int32_t CmdListDirectory(COMM_LINK* link, const std::string& path, std::vector<FILE_ITEM>& entries)
{
    std::vector<uint8_t> request{kCodeList};
    request.insert(request.end(), path.begin(), path.end());
    // A path is sent NUL-terminated after the code byte.
    request.push_back(0);   // with no path the single 0 names the root
    int32_t result = CmdSendOnly(link, request.data(), static_cast<uint32_t>(request.size()));
    if (result != CMD_OK)
        return result;

    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kListFrameCapacity]);
    if (!frame)
        return CMD_FAILED;
    auto lastFrame = Clock::now();
    uint32_t frames = 0;
    for (;;) {
        uint32_t length = kListFrameCapacity;
        result = CmdReceiveOnly(link, frame.get(), &length);
        // A receive time-out is retried until more than 9000 ms have passed since the last frame
        // that carried data.
        if (result == CMD_TIMEOUT) {
            if (ElapsedMs(lastFrame) > kListIdleLimitMs)
                return CMD_TIMEOUT;
            continue;
        }
        if (result != CMD_OK)
            return result;
        // Frames shorter than 2 bytes do not reset the idle clock.
        if (length < 2)
            continue;   // an empty frame carries nothing
        lastFrame = Clock::now();
        if (frame[0] != kCodeList)
            return CMD_BAD_ANSWER;
        const uint8_t status = frame[1];
        if (status != kStatusLastFrame && status != kStatusMoreFrames)
            return CMD_FAILED;
        // Counted only for frames with a valid code and status; the check runs before the frame's
        // entries are parsed.
        if (++frames > kMaxListingFrames)
            return CMD_BAD_ANSWER;
        result = ParseDirectoryEntries(frame.get() + 2, length - 2, entries);
        if (result != CMD_OK)
            return result;
        if (status == kStatusLastFrame)
            return CMD_OK;
        // Advanced only after a frame with status 4, before the next frame is received.
        link->sequence++;   // the terminal numbers each further frame one higher
    }
}
