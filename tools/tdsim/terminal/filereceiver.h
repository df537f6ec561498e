#pragma once
// File download on the terminal side: 0xF4 announces a file (kind, name, size, SHA-1), 0xF5
// brings its blocks in order, raw or zlib-compressed. The digest is computed while the data
// arrives; a complete file whose digest matches goes into the file system (and, with a store
// directory, onto disk), one that does not is discarded with status 7.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storedfile.h"

class TerminalFileSystem;

class FileReceiver {
public:
    // storeDirectory empty: file data is only hashed, not kept.
    FileReceiver(TerminalFileSystem& fileSystem, std::string storeDirectory);
    ~FileReceiver();

    // 0xF4 parameters (after the code byte). freeBytes is the space left on the terminal.
    uint8_t Begin(const uint8_t* params, size_t length, uint64_t freeBytes, nlohmann::json& decoded);
    // 0xF5 parameters (after the code byte).
    uint8_t Block(const uint8_t* params, size_t length, nlohmann::json& decoded);
    // Drops a download in progress (new conversation, or a new 0xF4).
    void Abandon();

private:
    struct DOWNLOAD;
    struct LAST_BLOCK {
        bool valid = false;
        uint32_t offset = 0;
        std::vector<uint8_t> data;
        uint8_t status = 0;
    };

    uint8_t Finish(nlohmann::json& decoded);
    bool IsRepeatOfLastBlock(uint32_t offset, const std::vector<uint8_t>& data) const;

    TerminalFileSystem& fileSystem_;
    std::string storeDirectory_;
    std::unique_ptr<DOWNLOAD> download_;
    LAST_BLOCK lastBlock_;
};

// Download kind byte (0xF4 byte 1) → whether the file lives in the user space under its path
// (fonts, libraries, desktop entries, applications, other files) rather than as a system file.
bool IsUserSpaceKind(uint8_t kind);
