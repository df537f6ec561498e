#pragma once
// Directory listing (0xF2): the terminal answers in one or more frames, each a list of entries.
#include "link/commlink.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kFileTypeDirectory = 1;
constexpr size_t kFileItemNameSize = 255;   // NUL included, so names of up to 254 characters

// A listing is bounded so that a faulty or hostile terminal cannot make the tool take
// memory and time without end; both limits lie far above what a real terminal holds.
constexpr size_t kMaxListingEntries = 100000;
constexpr uint32_t kMaxListingFrames = 20000;

// One entry of a listing. The name is kept at its own length (at most 254 characters).
struct FILE_ITEM {
    uint8_t isDirectory = 0;  // 1 when type is 1
    uint8_t type = 0;         // 1 directory; other values are file types
    std::string name;
};

// Lists path (the root when empty) and appends the entries to entries. A frame with a wrong
// code byte or a name without its NUL gives 2, a name longer than 254 characters gives 2 (the
// listing is rejected rather than shown with a name the terminal does not have), more than
// kMaxListingEntries entries or kMaxListingFrames frames give 2, a status other than 0 or 4
// gives 255, and a terminal silent for more than 9000 ms gives 3.
int32_t CmdListDirectory(COMM_LINK* link, const std::string& path, std::vector<FILE_ITEM>& entries);

// Parses the entries of one answer frame (after code and status) and appends them; 0, or 2
// for a malformed entry or when entries would grow beyond maxEntries.
int32_t ParseDirectoryEntries(const uint8_t* data, uint32_t length, std::vector<FILE_ITEM>& entries,
                              size_t maxEntries = kMaxListingEntries);
