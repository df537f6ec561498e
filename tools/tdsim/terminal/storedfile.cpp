/*
 * Writes a received file to a hidden part file beside its final name, then renames it into place.
 * Open makes the announced name usable below the directory, creates the directories and opens the
 * part file. Write appends to it, Commit closes and renames it, and Discard or the destructor
 * closes and deletes it. Calls go Open, any number of Write, then Commit or Discard.
 */
#include "storedfile.h"

#include "terminalfilesystem.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

StoredFile::~StoredFile()
{
    // Only an open part file is deleted; after a successful Commit file_ is null, so the stored
    // file stays.
    Discard();
}

std::string StoredFile::SafeRelativePath(const std::string& announced)
{
    std::string result;
    size_t pos = 0;
    // The loop runs once more with pos equal to the size, so the text after the last separator is
    // taken; "a\..\b//c" gives "a/b/c", "/etc/x" gives "etc/x", and "" or ".." gives "unnamed".
    while (pos <= announced.size()) {
        size_t end = announced.find_first_of(TerminalFileSystem::kSeparators, pos);
        if (end == std::string::npos)
            end = announced.size();
        const std::string name = announced.substr(pos, end - pos);
        if (!name.empty() && name != "." && name != "..") {
            if (!result.empty())
                result += '/';
            result += name;
        }
        pos = end + 1;
    }
    return result.empty() ? "unnamed" : result;
}

bool StoredFile::Open(const std::string& directory, const std::string& announced,
                      std::string& error)
{
    // Drops a part file left open by an earlier Open on this object.
    Discard();
    const fs::path relative = SafeRelativePath(announced);
    const fs::path final = fs::path(directory) / relative;
    std::error_code ec;
    fs::create_directories(final.parent_path(), ec);
    if (ec) {
        error = "cannot create " + final.parent_path().string() + ": " + ec.message();
        return false;
    }
    finalPath_ = final.string();
    // For a final path d/a/b.bin the part file is d/a/.b.bin.part.
    partPath_ = (final.parent_path() / ("." + final.filename().string() + ".part")).string();
    file_ = std::fopen(partPath_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + partPath_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool StoredFile::Write(const uint8_t* data, size_t length)
{
    // False when no file is open or not every byte was written.
    return file_ != nullptr && std::fwrite(data, 1, length, file_) == length;
}

bool StoredFile::Commit(std::string& error)
{
    if (file_ == nullptr) {
        error = "no file open";
        return false;
    }
    // fclose flushes buffered data, so a failed close means the part file may be incomplete and it
    // is not renamed.
    const bool flushed = std::fclose(file_) == 0;
    file_ = nullptr;
    std::error_code ec;
    if (flushed)
        fs::rename(partPath_, finalPath_, ec);
    if (!flushed || ec) {
        error = "cannot store " + finalPath_ + (ec ? ": " + ec.message() : std::string());
        // The part file is deleted on any failure; ec is reused here, after the message has been
        // built.
        fs::remove(partPath_, ec);
        return false;
    }
    return true;
}

void StoredFile::Discard()
{
    if (file_ == nullptr)
        return;
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    fs::remove(partPath_, ec);
}
