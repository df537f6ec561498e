// Loading the firmware-identifier table FID.ini as factories keep it: 9,521 sections in about
// 64 KB. The table is read in one pass over the file; timed in one run against a single value
// read from the same file (which parses the whole file once), so the ratio shows how many
// parses the load costs.
//
//   bench_side_files
//
// Goal: the load takes less than 3x the time of one value read (reading the file again per
// section made it thousands of times slower).
#include "common/settings.h"
#include "identity/sidelists.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(const std::function<void()>& work, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        times.push_back(Seconds(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string FactoryTable()
{
    std::string text = "[ALL]\nany=fid-all\n";
    for (int i = 1; i < 9521; ++i) {
        text += "[M" + std::to_string(i) + "]\n";
        if (i % 1000 == 0)
            text += "a=fid-" + std::to_string(i) + "\n";
    }
    return text;
}

} // namespace

int main()
{
    char pattern[] = "/tmp/bench_side_files.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    const std::string path = (work / "FID.ini").string();
    const std::string text = FactoryTable();
    std::ofstream(path, std::ios::binary) << text;

    size_t sections = 0;
    const double load = Median([&] { sections = LoadFidTable(path).size(); }, 5);
    const double oneValue = Median([&] { ReadSettingText("M9520", "a", "", path); }, 5);
    std::printf("FID.ini of %zu bytes, %zu sections (median of 5 rounds)\n", text.size(), sections);
    std::printf("  one value read (one parse)   %8.4f s\n", oneValue);
    std::printf("  whole table                  %8.4f s   ratio %.2f (goal < 3.0)\n", load, load / oneValue);
    fs::remove_all(work);
    return 0;
}
