// YC3121 image download throughput: the port worker flashes an image into simulated boot
// loaders (yc3121sim, one per pseudo-terminal) that emulate a 921600 bit/s line, first on one
// port, then on 8 ports at once. Run on demand; it is not part of the test suite.
//
//   bench_yc3121_throughput [--kib N]          application size, default 256 KiB
//
// Printed per run: the seconds from the workers' start to each port's first programmed chip
// (handshake to life line), the payload rate of one port (application bytes / seconds) and
// that rate as a ratio of the line's byte rate (921600 / 10), the mean over the ports, and
// the ports' summed payload rate.
#include "boot/yc3121worker.h"
#include "support/test_paths.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so each simulator inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The emulated line rate. It is given to every loader as --rate and, divided by 10 bits per byte,
// gives the byte rate that payload rates are compared with: 921600 / 10 = 92160 B/s.
constexpr uint32_t kLineRate = 921600;

// One spawned simulator: its process id (-1 until spawned), the temporary file that takes its
// standard output, and the port name read from that file's first line.
struct Loader {
    pid_t pid = -1;
    std::string output;
    std::string port;
};

// Spawns the simulator with its standard output in a temporary file named by process id and index,
// so concurrent loaders never share a file. It then polls that file every 10 ms, up to 500 times
// (about 5 seconds), for a first line, which becomes the port name. Returns false if the spawn
// failed or no line arrived in time; StopLoader is still needed either way.
bool StartLoader(Loader& loader, int index)
{
    loader.output = (std::filesystem::temp_directory_path() /
                     ("yc3121bench-" + std::to_string(getpid()) + "-" + std::to_string(index))).string();
    std::vector<std::string> args{YC3121SIM_PATH, "--rate", std::to_string(kLineRate)};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is reopened on the output file in the child only, and O_TRUNC empties any
    // leftover file of the same name.
    posix_spawn_file_actions_addopen(&actions, 1, loader.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool spawned = posix_spawn(&loader.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; spawned && i < 500 && loader.port.empty(); ++i) {
        std::ifstream in(loader.output);
        std::getline(in, loader.port);
        // A failed read leaves the port empty, so the loop tries again after the sleep.
        if (!in)
            loader.port.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !loader.port.empty();
}

// SIGTERM then waitpid reaps the child, so nothing is left running between the one-port and
// eight-port runs. The output file is removed even when no loader was spawned.
void StopLoader(Loader& loader)
{
    if (loader.pid > 0) {
        kill(loader.pid, SIGTERM);
        waitpid(loader.pid, nullptr, 0);
    }
    std::filesystem::remove(loader.output);
}

// Builds an image file from a 6-byte header and 285 filler bytes, a second 6-byte header, a
// 272-byte zeroed block carrying appLength at offset 8, a 2-byte tag, appLength again, and then
// appLength payload bytes. Payload byte i is (i*131+7) mod 256: 7, 138, 13, and so on. Because 131
// is odd, every run of 256 consecutive bytes holds each value once.
std::string WriteImage(uint32_t appLength)
{
    std::vector<uint8_t> b = {0xAA, 0x01, 0x1D, 0x01, 0x00, 0x00};
    b.resize(b.size() + 285, 0x5A);
    b.insert(b.end(), {0xAA, 0x02, 0x10, 0x01, 0x00, 0x00});
    std::vector<uint8_t> info(272, 0);
    std::memcpy(info.data() + 8, &appLength, 4); // little-endian host
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), {0xAA, 0x03});
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&appLength), reinterpret_cast<uint8_t*>(&appLength) + 4);
    for (uint32_t i = 0; i < appLength; ++i)
        b.push_back(static_cast<uint8_t>(i * 131 + 7));
    const std::string path = (std::filesystem::temp_directory_path() / ("yc3121bench-" + std::to_string(getpid()) + ".sig")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
}

// Keeps each port's first finished status, with its success and the seconds elapsed since start_.
// Later statuses for that port are ignored, so each port is timed only to its first programmed
// chip. The mutex guards finished_ between the status callbacks and RunPorts' polling of Finished
// and Results.
class TimingOwner : public Yc3121DownloadOwner {
public:
    explicit TimingOwner(Clock::time_point start) : start_(start) {}
    void WorkerStarted(const std::string&) override {}
    void WorkerStatus(const std::string& port, const YC3121_STATUS& status) override
    {
        std::lock_guard lock(mutex_);
        if (status.finished && !finished_.count(port)) {
            finished_[port] = {status.success, std::chrono::duration<double>(Clock::now() - start_).count()};
        }
    }
    void WorkerEnded(const std::string&) override {}
    size_t Finished()
    {
        std::lock_guard lock(mutex_);
        return finished_.size();
    }
    std::map<std::string, std::pair<bool, double>> Results()
    {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    Clock::time_point start_;
    std::mutex mutex_;
    std::map<std::string, std::pair<bool, double>> finished_;
};

// Starts one loader and one worker per port on the same image. It waits until every port has
// finished or 120 s have passed, then stops the workers before their loaders. Returns true only
// when every port programmed a chip.
bool RunPorts(const CBootImage3121& image, int ports)
{
    std::vector<Loader> loaders(static_cast<size_t>(ports));
    bool ok = true;
    for (int i = 0; i < ports; ++i)
        ok = StartLoader(loaders[static_cast<size_t>(i)], i) && ok;
    if (!ok) {
        std::fprintf(stderr, "yc3121sim did not start\n");
        for (auto& loader : loaders)
            StopLoader(loader);
        return false;
    }
    // The clock starts before the workers are built and started, so each time includes their
    // start-up and the handshake.
    TimingOwner owner(Clock::now());
    std::vector<std::unique_ptr<TYC3121DownloadThread>> workers;
    for (auto& loader : loaders)
        workers.push_back(std::make_unique<TYC3121DownloadThread>(loader.port, image, owner));
    for (auto& worker : workers)
        worker->Start();
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    while (owner.Finished() < workers.size() && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A port still unfinished at the deadline has no entry in Results and is left out of the
    // rates.
    for (auto& worker : workers)
        worker->Stop();
    for (auto& loader : loaders)
        StopLoader(loader);

    const double lineBytes = kLineRate / 10.0;
    double sumRatio = 0, sumRate = 0;
    int good = 0;
    for (const auto& [port, result] : owner.Results()) {
        if (!result.first)
            continue;
        // Example: 262144 bytes in 4.0 s gives 65536 B/s, a ratio of 65536 / 92160 ≈ 0.711.
        const double rate = image.AppLength() / result.second;
        sumRatio += rate / lineBytes;
        sumRate += rate;
        ++good;
    }
    if (good == 0) {
        std::printf("%d port(s): no chip programmed\n", ports);
        return false;
    }
    std::printf("%d port(s): %d programmed, mean payload %.0f B/s per port = %.3f x line (%.0f B/s), "
                "all ports together %.0f B/s\n",
                ports, good, sumRate / good, sumRatio / good, lineBytes, sumRate);
    // A partial success still prints its rates but returns false.
    return good == ports;
}

} // namespace

// --kib N is honoured only when it is the whole command line; anything else keeps 256 KiB. Both
// runs always take place, and the exit code is 0 only if both succeeded. If the image fails to
// load, its file is left behind.
int main(int argc, char** argv)
{
    uint32_t kib = 256;
    if (argc == 3 && std::strcmp(argv[1], "--kib") == 0)
        kib = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string path = WriteImage(kib * 1024);
    CBootImage3121 image;
    if (!image.Open(path)) {
        std::fprintf(stderr, "image not loaded\n");
        return 1;
    }
    std::printf("YC3121 download, %u KiB application, emulated line %u bit/s\n", kib, kLineRate);
    const bool one = RunPorts(image, 1);
    const bool eight = RunPorts(image, 8);
    image.Close();
    std::filesystem::remove(path);
    return one && eight ? 0 : 1;
}
