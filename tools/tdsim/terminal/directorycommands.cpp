/*
 * Builds the directory listing and delete answers over TerminalFileSystem. Both read a
 * NUL-terminated path with nothing after it and record the request in decoded. Each returns one or
 * more frames, each starting with the command code and a status.
 */
#include "directorycommands.h"

#include "jsontext.h"
#include "terminalfilesystem.h"
#include "terminaloptions.h"
#include "terminalstatus.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kListCode = 0xF2;
constexpr uint8_t kDeleteCode = 0xF3;
constexpr uint8_t kProgressCode = 0xF6;
constexpr uint8_t kProgressZero = 0x80;
constexpr uint8_t kProgressDone = 0x00;

// The path of a request: a text and its NUL, nothing after it; "" is the root (all).
bool ReadPath(const uint8_t* params, size_t length, std::string& path)
{
    RequestReader reader(params, length);
    return reader.ReadCString(path) && reader.Remaining() == 0;
}

bool WantsProgress(const TERMINAL_OPTIONS& o, bool all)
{
    switch (o.deleteProgress) {
    case DELETE_PROGRESS::ALWAYS: return true;
    case DELETE_PROGRESS::NEVER: return false;
    case DELETE_PROGRESS::ALL_ONLY: return all;
    }
    // A value outside the enum is treated like ALL_ONLY.
    return all;
}

}  // namespace

ANSWER_FRAMES ListingFrames(const TerminalFileSystem& fileSystem, const uint8_t* params,
                            size_t length, uint32_t frameSize, nlohmann::json& decoded)
{
    std::string path;
    if (!ReadPath(params, length, path))
        return {{kListCode, TERM_STATUS_BAD_REQUEST}};
    decoded["path"] = JsonText(path);
    std::vector<LISTED_ENTRY> entries;
    if (!fileSystem.List(path, entries))
        return {{kListCode, TERM_STATUS_NOT_FOUND}};
    decoded["entries"] = entries.size();

    // Example with frameSize 10: entries "abcd" and "efgh" take 6 bytes each, and 6 + 6 = 12 > 10,
    // so the first frame gets status LIST_MORE and a second frame is opened. The size > 2 test
    // keeps at least one entry in a frame, even an entry larger than frameSize.
    ANSWER_FRAMES frames(1, {kListCode, TERM_STATUS_OK});
    for (const LISTED_ENTRY& entry : entries) {
        // Each entry is a type byte, the name and its NUL.
        const size_t entryBytes = 1 + entry.name.size() + 1;
        std::vector<uint8_t>* frame = &frames.back();
        if (frame->size() > 2 && frame->size() - 2 + entryBytes > frameSize) {
            (*frame)[1] = TERM_STATUS_LIST_MORE;
            frames.push_back({kListCode, TERM_STATUS_OK});
            frame = &frames.back();
        }
        frame->push_back(entry.type);
        AppendText(*frame, entry.name, true);
    }
    decoded["frames"] = frames.size();
    return frames;
}

ANSWER_FRAMES DeleteFrames(TerminalFileSystem& fileSystem, const uint8_t* params, size_t length,
                           const TERMINAL_OPTIONS& options, nlohmann::json& decoded)
{
    std::string path;
    if (!ReadPath(params, length, path))
        return {{kDeleteCode, TERM_STATUS_BAD_REQUEST}};
    const bool all = path.empty();
    decoded["target"] = JsonText(path);
    decoded["all"] = all;
    // A negative count is answered as not found.
    const int removed = all ? fileSystem.RemoveAllUserFiles() : fileSystem.Remove(path);
    if (removed < 0)
        return {{kDeleteCode, TERM_STATUS_NOT_FOUND}};
    decoded["removed"] = removed;

    const bool progress = WantsProgress(options, all);
    decoded["progress"] = progress;
    if (!progress)
        return {{kDeleteCode, TERM_STATUS_OK}};
    // Example: deleteSteps 4 gives progress bytes 0x80, 0x99, 0xB2, 0xCB and 0xE4 (0 % to 100 %),
    // then 0x00.
    ANSWER_FRAMES frames = {{kDeleteCode, TERM_STATUS_PROGRESS_FOLLOWS}};
    const uint32_t steps = options.deleteSteps;
    for (uint32_t i = 0; i <= steps; ++i)
        frames.push_back({kProgressCode, uint8_t(kProgressZero + i * 100 / steps)});
    frames.push_back({kProgressCode, kProgressDone});
    return frames;
}
