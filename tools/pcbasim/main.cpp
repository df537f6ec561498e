// pcbasim: a simulated PCBA board on a pseudo-terminal.
//
//   pcbasim [--link PATH] [--transcript FILE] [--no-switch-answer] [--handshake-status N]
//           [--reply-timeout MS] [--line TEXT]... [--lines-file FILE]
//
// Prints the slave path on the first line of standard output, then serves until SIGINT or
// SIGTERM. --line adds a script line (several allowed, sent in order); --lines-file adds the
// lines of a file.
#include "boardpty.h"
#include "pcbaboard.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop = true;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: pcbasim [--link PATH] [--transcript FILE] [--no-switch-answer]\n"
                 "               [--handshake-status N] [--reply-timeout MS] [--line TEXT]...\n"
                 "               [--lines-file FILE]\n");
    return 2;
}

bool AddLinesFile(const char* path, BOARD_OPTIONS& options)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
        options.lines.push_back(line);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    BOARD_OPTIONS options;
    std::string linkPath;
    std::string transcriptPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--no-switch-answer")
            options.answerSwitch = false;
        else if (arg == "--link" && hasValue)
            linkPath = argv[++i];
        else if (arg == "--transcript" && hasValue)
            transcriptPath = argv[++i];
        else if (arg == "--handshake-status" && hasValue)
            options.handshakeStatus = std::atoi(argv[++i]);
        else if (arg == "--reply-timeout" && hasValue)
            options.replyTimeoutMs = std::atoi(argv[++i]);
        else if (arg == "--line" && hasValue)
            options.lines.push_back(argv[++i]);
        else if (arg == "--lines-file" && hasValue) {
            if (!AddLinesFile(argv[++i], options)) {
                std::fprintf(stderr, "pcbasim: cannot read %s\n", argv[i]);
                return 2;
            }
        } else
            return Usage();
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    FILE* transcript = nullptr;
    if (!transcriptPath.empty() && !(transcript = std::fopen(transcriptPath.c_str(), "w"))) {
        std::fprintf(stderr, "pcbasim: cannot write %s\n", transcriptPath.c_str());
        return 2;
    }
    BoardPty pty;
    std::string error;
    if (!pty.Open(linkPath, error)) {
        std::fprintf(stderr, "pcbasim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);
    PcbaBoard board(pty, options, transcript);
    const int status = board.Run(g_stop);
    if (transcript)
        std::fclose(transcript);
    return status;
}
