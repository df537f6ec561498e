// yc3121sim: a simulated YC3121 boot loader on a pseudo-terminal, for tests and rehearsal.
// It prints the slave path (and makes --link PATH point at it), then serves chips one after
// the other: every chip answers the wake bytes, takes the image and reports its life cycle.
// One line per chip goes to standard output.
//
//   yc3121sim [--link PATH] [--chips N] [--resend-piece N] [--garbage-at STEP]
//             [--silent-at STEP] [--verify-fails] [--life WORD] [--life-delay MS]
//             [--rate BITS_PER_SECOND]
#include "simchip.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};
constexpr int kLingerMs = 3000;

void OnSignal(int)
{
    g_stop = true;
}

struct SIM_OPTIONS {
    std::string linkPath;
    long chips = -1;
    SIM_CHIP_SCRIPT script;
};

bool ParseOptions(int argc, char** argv, SIM_OPTIONS& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--verify-fails") {
            options.script.verifyFails = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--link") {
            options.linkPath = argv[++i];
        } else if (arg == "--chips") {
            options.chips = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--resend-piece") {
            options.script.resendPiece = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--garbage-at" || arg == "--silent-at") {
            options.script.fault = arg == "--garbage-at" ? SimChipFault::Garbage : SimChipFault::Silent;
            options.script.faultStep = static_cast<uint8_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--rate") {
            options.script.lineRate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--life") {
            options.script.lifeWord = argv[++i];
        } else if (arg == "--life-delay") {
            options.script.lifeDelayMs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else {
            return false;
        }
    }
    return true;
}

bool MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Not the loader's rate: the chip checks that the tool set 921600 bit/s itself.
    cfsetspeed(&t, B9600);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    SIM_OPTIONS options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: yc3121sim [--link PATH] [--chips N] [--resend-piece N] "
                             "[--garbage-at STEP] [--silent-at STEP] [--verify-fails] [--life WORD] [--life-delay MS] "
                             "[--rate BPS]\n");
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 1;
    }
    const std::string slavePath = ptsname(master);
    // Holding the slave keeps the master readable while no tool has the port open.
    int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !MakeRaw(slave) || !MakeRaw(master)) {
        std::perror("pty");
        return 1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!options.linkPath.empty()) {
        unlink(options.linkPath.c_str());
        if (symlink(slavePath.c_str(), options.linkPath.c_str()) != 0) {
            std::perror("symlink");
            return 1;
        }
    }
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    SimChip chip(master, options.script);
    for (long served = 0; !g_stop && (options.chips < 0 || served < options.chips); ++served) {
        SIM_CHIP_RECORD record;
        if (!chip.ServeOne(g_stop, record))
            break;
        std::printf("chip %ld: %s, %zu application bytes in %u packets, %u resends asked%s%s\n",
                    served + 1, record.completed ? "programmed" : "dialogue broken",
                    record.application.size(), record.pieces, record.resendsAsked,
                    record.fault.empty() ? "" : "; protocol fault: ", record.fault.c_str());
        std::fflush(stdout);
    }
    // Closing the pty drops what the tool has not read yet (the verification and the life
    // line); stay a while so the last chip's dialogue can end on the tool's side.
    for (int waited = 0; !g_stop && waited < kLingerMs; waited += 50)
        usleep(50 * 1000);
    if (!options.linkPath.empty())
        unlink(options.linkPath.c_str());
    close(slave);
    close(master);
    return 0;
}
