#pragma once
// Writes one received file under the store directory while it arrives. The data goes to a
// hidden part file next to the final name and is renamed only when the file is complete and
// verified, so the directory never shows a partial or corrupt file under the real name.
#include <cstdint>
#include <cstdio>
#include <string>

class StoredFile {
public:
    StoredFile() = default;
    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;
    ~StoredFile();

    // The announced name made safe to use below a directory: names are separated as the
    // terminal file system separates them (TerminalFileSystem::kSeparators),
    // empty, "." and ".." names are dropped, so nothing can point outside the directory.
    // "unnamed" when no name remains.
    static std::string SafeRelativePath(const std::string& announced);

    bool Open(const std::string& directory, const std::string& announced, std::string& error);
    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const uint8_t* data, size_t length);
    // Moves the complete file to its final name (replacing an earlier one).
    bool Commit(std::string& error);
    // Drops the partial file.
    void Discard();

    const std::string& FinalPath() const { return finalPath_; }

private:
    std::FILE* file_ = nullptr;
    std::string partPath_;
    std::string finalPath_;
};
