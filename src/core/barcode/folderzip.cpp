/*
 * Packs a folder's contents into a zip archive with minizip. ZipFolder lists the tree and sorts
 * the paths so entries come in a stable order. Directories become empty entries ending in "/", and
 * regular files become deflated streams copied in 64 KiB chunks. Names are relative with forward
 * slashes and flagged as UTF-8, and each entry carries the file's modification time and Unix
 * permission bits. Any failure stops the run, closes the archive and deletes it.
 */
#include "barcode/folderzip.h"

#include <minizip/zip.h>

#include <algorithm>
#include <ctime>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// General purpose bit 11 marks the entry names as UTF-8.
constexpr unsigned long kUtf8NameFlag = 1UL << 11;
constexpr size_t kCopyChunk = 64 * 1024;

zip_fileinfo EntryInfo(const fs::path& path, bool directory)
{
    zip_fileinfo info{};
    // The current time is used when stat fails.
    std::time_t now = std::time(nullptr);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        now = st.st_mtime;
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    // The month stays 0-based as in std::tm, while the year is written in full, e.g. 2000 rather
    // than 100.
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    // Unix permissions in the high half, the MS-DOS directory bit in the low half.
    info.external_fa = directory ? ((040755UL << 16) | 0x10) : (0100644UL << 16);
    return info;
}

bool OpenEntry(zipFile zip, const std::string& name, const zip_fileinfo& info)
{
    // A negative window size gives raw deflate data, as zip entries hold. 0x031E marks the entry
    // as made on Unix, and the final 1 allows zip64 sizes.
    return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 0x031E /* made on Unix */,
                                   kUtf8NameFlag, 1) == ZIP_OK;
}

bool AddFile(zipFile zip, const fs::path& path, const std::string& name, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    if (!OpenEntry(zip, name, EntryInfo(path, false))) {
        error = "cannot add " + name;
        return false;
    }
    std::vector<char> buffer(kCopyChunk);
    bool ok = true;
    // The last, partial chunk is written too, because gcount reports what was read before end of
    // file.
    while (ok && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0)
            ok = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
    }
    // bad() separates a read error from the normal end of file.
    if (in.bad())
        ok = false;
    // The entry is closed even after a failed write, so zipClose can still finish the archive.
    if (zipCloseFileInZip(zip) != ZIP_OK)
        ok = false;
    if (!ok)
        error = "cannot write " + name;
    return ok;
}

bool AddDirectory(zipFile zip, const fs::path& path, const std::string& name, std::string& error)
{
    if (!OpenEntry(zip, name, EntryInfo(path, true)) || zipCloseFileInZip(zip) != ZIP_OK) {
        error = "cannot add " + name;
        return false;
    }
    return true;
}

} // namespace

std::string ZipPathForFolder(const std::string& folder)
{
    std::string path = folder;
    // "a/" gives "a.zip". The size guard keeps a lone "/", which gives "/.zip".
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path + ".zip";
}

bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string& error)
{
    error.clear();
    std::error_code ec;
    const fs::path root(folder);
    if (!fs::is_directory(root, ec)) {
        error = "not a folder: " + folder;
        return false;
    }
    std::vector<fs::path> entries;
    // Each increment reports through ec, so a directory that cannot be read ends the listing with
    // an error rather than an exception.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) {
        error = "cannot list " + folder + ": " + ec.message();
        return false;
    }
    // Sorting puts every directory ahead of its contents, since "a" sorts before "a/b".
    std::sort(entries.begin(), entries.end());

    // APPEND_STATUS_CREATE starts a new archive at zipPath.
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        error = "cannot create " + zipPath;
        return false;
    }
    bool ok = true;
    for (const fs::path& entry : entries) {
        // "root/sub/x.txt" becomes "sub/x.txt".
        const std::string name = entry.lexically_relative(root).generic_string();
        // symlink_status judges a link as itself rather than by its target, so links are never
        // followed into the archive.
        if (fs::is_directory(fs::symlink_status(entry, ec)))
            ok = AddDirectory(zip, entry, name + "/", error);
        else if (fs::is_regular_file(fs::symlink_status(entry, ec)))
            ok = AddFile(zip, entry, name, error);
        // Anything else (links, devices) stays out of the archive.
        if (!ok)
            break;
    }
    // zipClose runs even after an error so that the handle is released; its own failure is
    // reported only when nothing failed before.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        ok = false;
        error = "cannot finish " + zipPath;
    }
    // The partial archive is deleted; a failed removal is ignored.
    if (!ok)
        fs::remove(zipPath, ec);
    return ok;
}
