#pragma once
// File commands: begin a file download (0xF4), send its data blocks (0xF5), and delete a file,
// a directory or all user files (0xF3, with progress frames 0xF6 from the terminal).
#include "commands/commandprogress.h"
#include "link/commlink.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kSha1Size = 20;

// 0xF4 time-out for a file of size bytes: 9000 ms, or whole mebibytes times 9000 ms above
// 1048575 bytes.
uint32_t BeginFileTimeoutMs(uint32_t size);

// Announces a file: kind byte, terminal name, size and SHA-1 of the whole file. 0 = send the
// data, 4 = the terminal already holds this file (the last-error text is cleared), or a failure.
int32_t CmdBeginFile(COMM_LINK* link, uint8_t kind, const std::string& terminalName,
                     uint32_t size, const uint8_t sha1[kSha1Size], const StopFlag* stop);

// Sends one data block at offset. On serial links, when compressionAllowed, the block goes
// zlib-compressed if that saves at least 10 %; otherwise (and always on TCP) it goes raw.
int32_t CmdFileBlock(COMM_LINK* link, bool compressionAllowed, uint32_t offset,
                     const uint8_t* data, uint32_t length, const StopFlag* stop);

// zlib (compress2, default level) of a block into out; true only when the compressed form is
// at most 90 % of the raw size.
bool CompressBlockIfWorthwhile(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);

// Deletes path on the terminal, or all user files when path is empty. When the terminal
// answers that progress frames follow, each progress (0..100 %) is reported as
// (progressText, 100, percent) to progress (may be null). The wait ends with 3 when the terminal
// stays silent for more than 9000 ms, with the last receive failure when receives keep failing
// for that long, and with 12 when the stop flag is set between progress frames.
int32_t CmdDelete(COMM_LINK* link, const std::string& path, CommandProgress* progress,
                  const std::string& progressText, const StopFlag* stop);
