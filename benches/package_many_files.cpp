// Opening a package whose application folder holds very many files: the task tree must find
// children by name without scanning the folder, and the files are extracted into one private
// folder. Timed in one run against `sha256sum` reading the same bytes: once the package file
// itself, once the extracted files (one file each, as the open makes them).
//
//   bench_package_many_files              100000 files
//   bench_package_many_files --files 20000
//
// Goal: opening 100,000 files in one folder takes less than 2x the time sha256sum takes for
// the same files; the time per file stays flat from 20,000 to 100,000 files.
#include "common/consoleprogram.h"
#include "package/packagedocument.h"
#include "package/packagewriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Benchmarks opening a package that holds one user whose "app" folder contains many small files.
// MakePackage writes distinct 256-byte source files and a package that lists each one. Measure
// then does three rounds of opening the package, checking the folder's child count, timing the
// close, and timing sha256sum on the package and on the source files; it keeps the median of each.
// main runs a reduced size and the requested size so the time per file can be compared. It points
// TMPDIR at a private folder so that any files still there after closing are reported and cause
// exit code 1.
constexpr size_t kFileSize = 256;

class SilentUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
    void ShowInformation(const std::string&) override {}
};

double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// files distinct small files in source, written into one application folder of a package.
bool MakePackage(const fs::path& source, const std::string& package, size_t files)
{
    fs::create_directories(source);
    PackageUserBlock user;
    user.userCode = 1001;
    // The xorshift state carries on from file to file, so every file gets the next 256 bytes of
    // one sequence rather than a restart from the same seed.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> bytes(kFileSize);
    for (size_t i = 0; i < files; ++i) {
        for (char& b : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<char>(state);
        }
        std::string name = "f" + std::to_string(i) + ".dat";
        std::string path = (source / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Each entry maps the package path "app/fN.dat" to the file just written under source,
        // which WritePackageFile reads when writing the package.
        user.appFiles.push_back({"app/" + name, 13, 0, {name, path}});
    }
    PackageContent content;
    content.users.push_back(std::move(user));
    PackageWriteResult written = WritePackageFile(package, content, [](const std::string& e) {
        std::fprintf(stderr, "error: %s\n", e.c_str());
    });
    return written.ok;
}

struct Figures {
    double open = 0, close = 0, shaPackage = 0, shaFiles = 0;
};

bool Measure(const fs::path& work, size_t files, Figures& f)
{
    fs::path source = work / ("src" + std::to_string(files));
    std::string package = (work / ("many" + std::to_string(files) + ".pkg")).string();
    if (!MakePackage(source, package, files))
        return false;
    std::vector<double> opens, closes, shaPackage, shaFiles;
    for (int round = 0; round < 3; ++round) {
        SilentUi ui;
        PackageDocument doc(ui);
        bool ok = false;
        opens.push_back(Seconds([&] { ok = doc.OpenPackage(package); }));
        // The first child of the user space is taken as the one user written by MakePackage; it
        // stays null if there is none, so the check below fails the round instead of
        // dereferencing.
        const TASK_NODE* user = doc.Tree().UserSpaceNode()->ChildCount() ? doc.Tree().UserSpaceNode()->Child(0) : nullptr;
        const TASK_NODE* app = user ? TaskTree::FindChildByName(user, "app") : nullptr;
        // A wrong count fails the run, so the timing only counts opens that really produced one
        // child per file, e.g. 100000 children for 100000 files.
        if (!ok || !app || app->ChildCount() != files)
            return false;
        // Opening an empty path releases the open package; its time is reported as the close.
        closes.push_back(Seconds([&] { doc.OpenPackage(""); }));
        ConsoleRunResult sum;
        shaPackage.push_back(Seconds([&] { sum = RunConsoleProgram({"sha256sum", package}); }));
        if (!sum.started || sum.exitCode != 0)
            return false;
        // find with "+" passes many paths to each sha256sum call, so this time is mostly hashing
        // and not starting one process per file.
        shaFiles.push_back(Seconds([&] {
            sum = RunConsoleProgram({"find", source.string(), "-type", "f", "-exec", "sha256sum", "{}", "+"});
        }));
        if (!sum.started || sum.exitCode != 0)
            return false;
    }
    f = {Median(opens), Median(closes), Median(shaPackage), Median(shaFiles)};
    fs::remove_all(source);
    fs::remove(package);
    return true;
}

size_t RequestedFiles(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--files") == 0)
            return static_cast<size_t>(std::atol(argv[i + 1]));
    return 100000;
}

} // namespace

int main(int argc, char** argv)
{
    // At least 1000 files, which also covers a missing or non-numeric value, since atol gives 0.
    size_t files = std::max<size_t>(RequestedFiles(argc, argv), 1000);
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/bench_many_files.XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return 1;
    fs::path work = name.data();
    fs::create_directories(work / "tmp");
    // Set before any package is opened, so whatever the opens extract lands under work/tmp, where
    // the check after both runs looks for leftovers.
    setenv("TMPDIR", (work / "tmp").c_str(), 1);

    // For example, 100000 gives 20000, and 3000 gives 600, which is raised to 1000.
    size_t smaller = std::max<size_t>(files / 5, 1000);
    Figures small, full;
    // The full-size run is skipped when the smaller one fails.
    bool ok = Measure(work, smaller, small) && Measure(work, files, full);
    bool leftovers = !fs::is_empty(work / "tmp");
    fs::remove_all(work);
    if (!ok) {
        std::fprintf(stderr, "bench_package_many_files: a package operation failed\n");
        return 1;
    }
    std::printf("one folder of %zu files of %zu bytes (median of 3 rounds)\n", files, kFileSize);
    std::printf("  sha256sum of the package      %8.3f s\n", full.shaPackage);
    std::printf("  sha256sum of the %zu files  %8.3f s\n", files, full.shaFiles);
    std::printf("  open                          %8.3f s   ratio to sha256sum of the files %.2f (goal < 2.0),"
                " of the package %.2f\n",
                full.open, full.open / full.shaFiles, full.open / full.shaPackage);
    std::printf("  close (removes the files)     %8.3f s\n", full.close);
    // Time per file at each size and their ratio; for example, 0.4 s for 20000 files and 2.0 s for
    // 100000 files are both 20 us, a ratio of 1.
    std::printf("  open per file: %.1f us at %zu files, %.1f us at %zu files (ratio %.2f, flat is 1)\n",
                small.open / static_cast<double>(smaller) * 1e6, smaller,
                full.open / static_cast<double>(files) * 1e6, files,
                (full.open / static_cast<double>(files)) / (small.open / static_cast<double>(smaller)));
    std::printf("  temporary files left behind: %s\n", leftovers ? "YES" : "none");
    // Leftover temporary files make the run fail even when every timing is good.
    return leftovers ? 1 : 0;
}
