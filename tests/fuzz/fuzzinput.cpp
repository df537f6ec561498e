/*
 * Gives fuzz targets a scratch folder for each process, under TMPDIR (or /tmp when TMPDIR is unset
 * or empty) and named with the process id, where inputs are written as files. It also splits an
 * input into a text head and a byte rest. The folder is made on first use and removed at exit.
 */
#include "fuzzinput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The folder's path lives until the very end (never freed), since the exit handler that removes
// the folder runs after static objects are destroyed.
const std::string& FuzzFolder()
{
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/tdtool-fuzz-" +
                                     std::to_string(getpid()));
        std::filesystem::create_directories(*path);
        // Registered once, inside the one-time initialiser; the error_code keeps a failed removal
        // from throwing while the process exits.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzFolder(), ec);
        });
        return path;
    }();
    return *folder;
}

} // namespace

std::string WriteFuzzFile(const uint8_t* data, size_t size, std::string_view extension)
{
    // The path depends only on the extension, so two ".pkg" inputs both land in ".../input.pkg"
    // and the second truncates the first.
    const std::string path = FuzzFolder() + "/input" + std::string(extension);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

FUZZ_SPLIT SplitFuzzInput(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t newline = all.find('\n');
    // With no line feed the head is empty and the rest is the whole input; a line feed as the
    // first byte also gives an empty head.
    if (newline == std::string_view::npos)
        return {{}, std::string(all)};
    return {std::string(all.substr(0, newline)), std::string(all.substr(newline + 1))};
}
