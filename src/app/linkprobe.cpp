/*
 * Builds a link from the command line, then repeats a one-byte handshake exchange until it
 * succeeds, a hard I/O error occurs or the attempts run out. Any answer is printed in hex; the
 * link is closed before the result is reported.
 */
#include "app/linkprobe.h"

#include "link/commlink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: tdtool --probe (COMn | /dev/PATH) [BAUD]\n"
                 "       tdtool --probe --tcp HOST:PORT\n");
}

bool InitLinkFromArgs(COMM_LINK& link, int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[2], "--tcp") == 0) {
        std::string target = argv[3];
        // The last colon splits host from port, so "host:9000" gives port 9000; with no colon this
        // is a usage error.
        size_t colon = target.rfind(':');
        if (colon == std::string::npos)
            return false;
        LinkInitTcp(&link, target.substr(0, colon).c_str(),
                    static_cast<uint32_t>(std::strtoul(target.c_str() + colon + 1, nullptr, 10)));
        return true;
    }
    if (argc >= 3) {
        // With no rate argument 0 is passed on.
        uint32_t baud = argc >= 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
        LinkInitSerialByName(&link, argv[2], baud);
        return true;
    }
    return false;
}

void PrintHandshakeAnswer(const uint8_t* answer, uint32_t length)
{
    std::printf("handshake answer (%u bytes):", length);
    for (uint32_t i = 0; i < length; ++i)
        std::printf(" %02X", answer[i]);
    std::printf("\n");
    if (length >= 6) {
        // Bytes 2 to 5 form a big-endian number; for example 00 00 10 00 gives 4096.
        uint32_t block = (uint32_t(answer[2]) << 24) | (uint32_t(answer[3]) << 16) |
                         (uint32_t(answer[4]) << 8) | answer[5];
        std::printf("maximum block size: %u\n", block);
    }
}

} // namespace

int RunLinkProbe(int argc, char** argv)
{
    COMM_LINK link;
    if (!InitLinkFromArgs(link, argc, argv)) {
        PrintUsage();
        return 2;
    }
    if (LinkOpen(&link) < 0) {
        std::fprintf(stderr, "cannot open the link\n");
        return 1;
    }
    const uint8_t request = 0xF0;
    uint8_t answer[50];
    uint8_t code = LINK_TIMEOUT;
    // A terminal answers the handshake only when it is ready; ask for a few seconds.
    for (int attempt = 0; attempt < 20 && code != LINK_OK; ++attempt) {
        // Each attempt starts the sequence afresh, so a timed-out try leaves no stale state for
        // the next one.
        LinkResetSequence(&link);
        uint32_t length = sizeof answer;
        code = LinkExchange(&link, &request, 1, answer, &length, 100, true, nullptr);
        if (code == LINK_OK)
            PrintHandshakeAnswer(answer, length);
        else if (code == LINK_SOCKET_ERROR || code == LINK_WRITE_ERROR || code == LINK_READ_ERROR)
            break;
    }
    LinkClose(&link);
    if (code != LINK_OK) {
        std::fprintf(stderr, "no handshake: link result %u\n", code);
        return 1;
    }
    return 0;
}
