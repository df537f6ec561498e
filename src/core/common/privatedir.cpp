/*
 * Decides whether a folder or file could be changed by another user, and creates folders with mode
 * 0700. IsPrivateFile checks the file itself, then hands its folder to IsPrivateDirectory.
 * IsPrivateDirectory calls FolderProblem on each folder from the resolved path up to the root, and
 * only the first folder checked is held to the strict rule on group or other write.
 */
#include "common/privatedir.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool TrustedOwner(uid_t owner)
{
    // Root-owned folders such as / lie on every path, so without accepting root no path could
    // pass.
    return owner == geteuid() || owner == 0;
}

// The reason a folder on the way fails, or empty. The last folder may not be shared at all.
std::string FolderProblem(const fs::path& folder, bool last)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return folder.string() + ": cannot be examined";
    if (!S_ISDIR(st.st_mode))
        return folder.string() + ": not a folder";
    if (!TrustedOwner(st.st_uid))
        return folder.string() + ": belongs to another user";
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A folder others may write passes only above the last one and only with the sticky bit: mode
    // 1777 passes there, mode 0777 does not.
    if (othersWrite && (last || (st.st_mode & S_ISVTX) == 0))
        return folder.string() + ": other users can write to it";
    return {};
}

} // namespace

bool IsPrivateDirectory(const std::string& path, std::string& why)
{
    std::error_code ec;
    // Resolving links first makes the walk check the folders the path really lies in, not those
    // holding a link.
    const fs::path real = fs::canonical(path, ec);
    if (ec) {
        why = path + ": cannot be examined";
        return false;
    }
    bool last = true;
    for (fs::path folder = real;; folder = folder.parent_path()) {
        why = FolderProblem(folder, last);
        if (!why.empty())
            return false;
        last = false;
        // The walk ends only after the root itself has been checked; the second test also stops it
        // for any path whose parent is itself.
        if (folder == folder.root_path() || folder.parent_path() == folder)
            return true;
    }
}

bool IsPrivateFile(const std::string& path, std::string& why)
{
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    struct stat st {};
    if (ec || stat(real.c_str(), &st) != 0) {
        why = path + ": cannot be examined";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = real.string() + ": not a regular file";
        return false;
    }
    if (!TrustedOwner(st.st_uid)) {
        why = real.string() + ": belongs to another user";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = real.string() + ": other users can write to it";
        return false;
    }
    return IsPrivateDirectory(real.parent_path().string(), why);
}

bool MakePrivateDirectories(const std::string& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return true;
    const fs::path parent = fs::path(path).parent_path();
    // Parents are created first by recursion; the parent != path test ends it at "/", whose parent
    // is itself.
    if (!parent.empty() && parent != fs::path(path) && !MakePrivateDirectories(parent.string()))
        return false;
    // EEXIST counts as success, so a folder made meanwhile by another process is accepted.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}
