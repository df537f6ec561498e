/*
 * Makes mkdtemp folders in the temporary directory and records each one in a fixed table of 64
 * slots. RemoveAllRegistered empties that table at exit or on SIGINT and SIGTERM. Register and
 * RemoveExtractFolder take g_foldersMutex, while the exit and signal paths take no lock and claim
 * each slot through its atomic flag. Each CreateExtractFolder first sweeps folders whose owning
 * process, read from the folder name, no longer exists.
 */
#include "package/extractfolder.h"

#include "common/places.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kFolderPrefix = "tdtool-pkg-";

// The live folders, in fixed storage so that a signal handler can walk them without
// allocating. A slot is in use while its flag is set.
struct FolderSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
std::array<FolderSlot, 64> g_folders;
std::mutex g_foldersMutex;
std::once_flag g_cleanupInstalled;
struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

// Removes a flat folder with only async-signal-safe calls (open, getdents64, unlinkat, rmdir).
void RemoveFlatFolder(const char* path)
{
    // O_NOFOLLOW keeps a symbolic link at path from being opened as the folder. unlinkat without
    // flags removes only entries that are not directories, so a nested folder stays and the final
    // rmdir then fails.
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        // Unlinking while reading may skip entries: read again until a pass removes nothing.
        for (bool removed = true; removed;) {
            removed = false;
            long n;
            while ((n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
                for (long pos = 0; pos < n;) {
                    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
                    const char* name = entry->d_name;
                    bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                    if (!dots && unlinkat(dir, name, 0) == 0)
                        removed = true;
                    // Entries vary in length, so d_reclen steps to the next one within the bytes
                    // that getdents64 returned.
                    pos += entry->d_reclen;
                }
            }
            lseek(dir, 0, SEEK_SET);
        }
        ::close(dir);
    }
    ::rmdir(path);
}

void RemoveAllRegistered()
{
    // exchange clears each flag as it reads it, so a slot's folder is removed at most once, even
    // if both exit and a signal run this.
    for (FolderSlot& slot : g_folders)
        if (slot.used.exchange(false))
            RemoveFlatFolder(slot.path);
}

void OnTerminatingSignal(int signal)
{
    RemoveAllRegistered();
    const struct sigaction& previous = signal == SIGINT ? g_previousInt : g_previousTerm;
    // A plain earlier handler is chained to. A three-argument (SA_SIGINFO) handler is not called
    // and falls through to the default ending below.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
        return;
    // End the way the signal would have ended the process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void InstallCleanup()
{
    std::atexit(RemoveAllRegistered);
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

bool Register(const std::string& path)
{
    std::lock_guard lock(g_foldersMutex);
    if (path.size() >= PATH_MAX)
        return false;
    for (FolderSlot& slot : g_folders) {
        if (slot.used.load())
            continue;
        // The path is copied before the flag is set, so a slot is marked used only once its path
        // is complete.
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return true;
    }
    // When all 64 slots are taken, CreateExtractFolder deletes the new folder and returns empty.
    return false;
}

// The process id in a folder name "tdtool-pkg-<pid>-XXXXXX"; 0 when it is not one of ours.
pid_t OwnerOf(const std::string& name)
{
    size_t prefix = std::strlen(kFolderPrefix);
    if (name.compare(0, prefix, kFolderPrefix) != 0)
        return 0;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix, &end, 10);
    // Example: "tdtool-pkg-4321-Ab3xQz" gives 4321. In "tdtool-pkg-x-1", strtol stops at 'x', so
    // the result is 0.
    return end && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

} // namespace

std::string CreateExtractFolder()
{
    std::call_once(g_cleanupInstalled, InstallCleanup);
    RemoveStaleExtractFolders();
    std::string pattern = TempDirectory() + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return {};
    std::string path = name.data();
    if (!Register(path)) {
        ::rmdir(path.c_str());
        return {};
    }
    return path;
}

void RemoveExtractFolder(const std::string& path)
{
    if (path.empty())
        return;
    std::lock_guard lock(g_foldersMutex);
    for (FolderSlot& slot : g_folders)
        if (slot.used.load() && path == slot.path)
            slot.used.store(false);
    RemoveFlatFolder(path.c_str());
}

void RemoveStaleExtractFolders()
{
    std::string temp = TempDirectory();
    DIR* dir = opendir(temp.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        pid_t owner = OwnerOf(entry->d_name);
        // kill with signal 0 only probes. ESRCH means there is no such process. EPERM, a live
        // process of another user, keeps the folder, and so does a pid that a live process has
        // reused.
        if (owner != 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
            stale.push_back(temp + entry->d_name);
    }
    closedir(dir);
    // Names are collected first and removed after closedir, so the temporary directory does not
    // change while readdir walks it.
    for (const std::string& path : stale) {
        struct stat st {};
        // lstat does not follow links, so only a real directory owned by this user is removed.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
            RemoveFlatFolder(path.c_str());
    }
}
