#pragma once
// Status bytes the simulated terminal answers with (byte 1 of every answer), and the type bytes
// of its directory entries.
#include <cstdint>

enum : uint8_t {
    TERM_STATUS_OK = 0,
    TERM_STATUS_FILE_PRESENT = 1,     // 0xF4: the same file (name and SHA-1) is already stored
    TERM_STATUS_BAD_REQUEST = 2,      // malformed or truncated parameters, corrupt block data
    TERM_STATUS_NO_DOWNLOAD = 3,      // 0xF5 without a file download in progress
    TERM_STATUS_LIST_MORE = 4,        // 0xF2: more listing frames follow
    TERM_STATUS_BAD_OFFSET = 5,       // 0xF5: block not at the next expected offset, or past the end
    TERM_STATUS_NO_SPACE = 6,         // 0xF4: file larger than the free space; store write failed
    TERM_STATUS_HASH_ERROR = 7,       // the received file's SHA-1 differs from the announced one
    TERM_STATUS_NO_RIGHTS = 9,        // identity block or signed settings not authorised
    TERM_STATUS_NOT_FOUND = 10,       // 0xF2/0xF3: no such file or directory
    TERM_STATUS_INTERNAL_ERROR = 12,  // the terminal itself failed (no random numbers)
    TERM_STATUS_UNKNOWN_COMMAND = 0xFE,
    TERM_STATUS_PROGRESS_FOLLOWS = 0xFF,  // 0xF3: 0xF6 progress frames follow
};

// Directory entry types of a listing. 1 is fixed by the protocol; the file types are ours.
enum : uint8_t {
    ENTRY_TYPE_FILE = 0,
    ENTRY_TYPE_DIRECTORY = 1,
    ENTRY_TYPE_APPLICATION = 2,
    ENTRY_TYPE_LIBRARY = 3,
    ENTRY_TYPE_FONT = 4,
    ENTRY_TYPE_DESKTOP = 5,
};
