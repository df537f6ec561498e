#pragma once
// Command line of the simulator: transports, transcript, line-rate emulation and fault
// injection. Options it does not know are offered to the terminal side (SimTerminal).
#include <cstdint>
#include <string>
#include <vector>

class SimTerminal;

// How an answer frame is spoilt by --bad-answer.
enum class BadAnswerKind { None, ZeroLength, DataCrc, Truncated };

struct FAULT_OPTIONS {
    uint32_t garbageBytes = 0;      // noise (with stray 0xA5) before every answer frame
    bool staleAnswer = false;       // an extra answer with the previous sequence number first
    bool negativeFirst = false;     // 0x81 to the first try; the retry gets the real answer
    uint32_t dropCount = 0;         // answers to the first N matching requests are not sent
    bool silent = false;            // never answer at all
    bool hangUp = false;            // close the connection instead of answering (TCP)
    BadAnswerKind badAnswer = BadAnswerKind::None;
    uint32_t answerDelayMs = 0;     // pause before answering
    std::vector<uint8_t> commands;  // faults only hit these command codes (empty = all)
    uint32_t limit = 0;             // faults hit only the first N matching requests (0 = all)
    uint32_t seed = 1;              // seed of the noise generator
};

struct SIM_OPTIONS {
    bool pty = false;
    std::string linkPath;           // symbolic link to the pty slave
    bool tcp = false;
    std::string tcpHost = "127.0.0.1";
    uint16_t tcpPort = 0;           // 0: any free port (reported on the first output line)
    bool udp = false;
    std::string udpAddress;
    uint16_t udpPort = 13000;
    std::string udpName = "TDSIM";
    int32_t udpTcpPort = -1;        // announced port; -1: the --tcp port, or 5000
    std::string udpForm = "long";
    int udpRepeat = 1;
    int udpDelayMs = 0;
    std::string transcriptPath;
    uint32_t baud = 0;              // line-rate emulation in bit/s (0 = off)
    bool quiet = false;
    bool help = false;
    FAULT_OPTIONS faults;
};

// Fills options from argv; false with an error text on a usage error.
bool ParseSimOptions(int argc, char** argv, SimTerminal& terminal, SIM_OPTIONS& options,
                     std::string& error);
// The --help text, including the terminal's options.
std::string SimUsage();
