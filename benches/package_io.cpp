// Package throughput: writing (with sealing) and opening (with the digest check and the
// extraction into temporary files) of one package, each timed against `sha256sum` of the same
// file in the same run. Peak memory is printed after a small and after the full-size run.
//
//   bench_package_io              32 MiB (quick)
//   bench_package_io --mib 256    or TDTOOL_BENCH_MIB=256
//
// Goals: opening at most 1.3x and writing at most 2x the time of sha256sum, with a peak
// memory that does not grow with the package size.
#include "common/consoleprogram.h"
#include "package/packagedocument.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SilentUi : public PackageUi {
public:
    int errors = 0;
    bool AskYesNo(const std::string&, bool noIsDefault) override { return !noIsDefault; }
    void ShowError(const std::string& text) override
    {
        ++errors;
        std::fprintf(stderr, "error: %s\n", text.c_str());
    }
    void ShowInformation(const std::string&) override {}
};

double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Deterministic data that does not compress or deduplicate.
void WriteDataFile(const std::string& path, size_t mib)
{
    std::vector<uint64_t> chunk((1 << 20) / sizeof(uint64_t));
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t m = 0; m < mib; ++m) {
        for (uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
}

struct Timings {
    double write = 0, open = 0, sha = 0;
};

// Median of three rounds of each operation on a package holding one file of mib MiB.
bool Measure(const fs::path& work, size_t mib, Timings& t)
{
    std::string data = (work / ("data" + std::to_string(mib) + ".bin")).string();
    std::string pkg = (work / ("bench" + std::to_string(mib) + ".pkg")).string();
    WriteDataFile(data, mib);

    SilentUi ui;
    PackageDocument doc(ui);
    TASK_NODE* user0 = doc.Tree().EnsureUserDirectory(1000, 0);
    if (!doc.Tree().AddFileToTree(user0, data))
        return false;

    std::vector<double> writes, opens, shas;
    for (int round = 0; round < 3; ++round) {
        bool ok = true;
        writes.push_back(Seconds([&] { ok = doc.SavePackage(pkg); }));
        ConsoleRunResult sum;
        shas.push_back(Seconds([&] { sum = RunConsoleProgram({"sha256sum", pkg}); }));
        if (!ok || !sum.started || sum.exitCode != 0)
            return false;

        SilentUi readerUi;
        PackageDocument reader(readerUi);
        opens.push_back(Seconds([&] { ok = reader.OpenPackage(pkg); }));
        if (!ok || reader.Tree().UserSpaceNode()->ChildCount() != 1)
            return false;
        reader.OpenPackage("");
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    t = {median(writes), median(opens), median(shas)};
    fs::remove(data);
    fs::remove(pkg);
    return true;
}

size_t RequestedMiB(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mib") == 0)
            return static_cast<size_t>(std::atol(argv[i + 1]));
    if (const char* env = std::getenv("TDTOOL_BENCH_MIB"))
        return static_cast<size_t>(std::atol(env));
    return 32;
}

} // namespace

int main(int argc, char** argv)
{
    size_t mib = std::max<size_t>(RequestedMiB(argc, argv), 8);
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/bench_package_io.XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return 1;
    fs::path work = name.data();
    fs::create_directories(work / "tmp");
    setenv("TMPDIR", (work / "tmp").c_str(), 1);

    Timings small, full;
    bool ok = Measure(work, 8, small);
    double rssSmall = PeakRssMiB();
    ok = ok && Measure(work, mib, full);
    double rssFull = PeakRssMiB();
    fs::remove_all(work);
    if (!ok) {
        std::fprintf(stderr, "bench_package_io: a package operation failed\n");
        return 1;
    }

    std::printf("package of %zu MiB (median of 3 rounds)\n", mib);
    std::printf("  sha256sum       %8.3f s\n", full.sha);
    std::printf("  open (verify)   %8.3f s   ratio to sha256sum %.2f (goal <= 1.3)\n", full.open,
                full.open / full.sha);
    std::printf("  write (seal)    %8.3f s   ratio to sha256sum %.2f (goal <= 2.0)\n", full.write,
                full.write / full.sha);
    std::printf("  peak RSS        %8.1f MiB after the 8 MiB run, %.1f MiB after the %zu MiB run\n",
                rssSmall, rssFull, mib);
    return 0;
}
