#pragma once
// SimChip: the boot loader of a YC3121 chip, played over a file descriptor (the master side of
// a pseudo-terminal). It answers the tool's wake bytes with a handshake packet, takes the key
// block, the application information and the application pieces, sends its verification
// result and prints its life-cycle line. A script makes it misbehave for tests and rehearsal.
//
// It reads and writes the loader's packets with a codec of its own (simpacket.h), and checks
// what the loader relies on: the line at 921600 bit/s, the key behind the handshake's first two
// bytes, pieces of 1024 bytes in order (the last one the rest), a piece asked again sent again
// unchanged. A breach is refused (answer 1), ends the dialogue and is named in the record.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class SimChipFault { None, Garbage, Silent };

struct SIM_CHIP_SCRIPT {
    int resendPiece = -1;          // application piece (from 0) first answered with 4
    SimChipFault fault = SimChipFault::None;
    uint8_t faultStep = 0;         // the step (2..5) at which the fault happens
    bool verifyFails = false;
    std::string lifeWord = "Product";
    int lifeDelayMs = 0;           // pause between the boot line and the life line
    uint32_t lineRate = 0;         // bit/s of an emulated line (10 bits a byte), 0 = none
};

struct SIM_CHIP_RECORD {
    std::vector<uint8_t> keyPayload;
    std::vector<uint8_t> appInfo;
    std::vector<uint8_t> application;
    uint32_t pieces = 0;           // application packets received, resends included
    uint32_t resendsAsked = 0;
    bool completed = false;        // the dialogue ran to the life line
    std::string fault;             // the tool's breach of the protocol, empty when none
};

class SimChip {
public:
    SimChip(int fd, SIM_CHIP_SCRIPT script) : fd_(fd), script_(std::move(script)) {}
    // Serves one chip: waits for the wake bytes, then runs the dialogue. False when stop was
    // set or the line failed before a dialogue began.
    bool ServeOne(const std::atomic<bool>& stop, SIM_CHIP_RECORD& record);

private:
    struct Packet {
        uint8_t step = 0;
        std::vector<uint8_t> payload;
    };
    bool ReadByte(uint8_t& byte, int timeoutMs);
    bool ReadPacket(Packet& packet, int timeoutMs);
    bool ReadPacketBody(Packet& packet, int timeoutMs);
    bool WaitForWake();
    void SendPacket(uint8_t step, const std::vector<uint8_t>& payload);
    void Answer(uint8_t step, uint8_t code);
    void PaceLine(std::chrono::steady_clock::time_point start, size_t bytes) const;
    bool Misbehaves(uint8_t step);
    bool Dialogue(SIM_CHIP_RECORD& record);
    bool ReceiveApplication(SIM_CHIP_RECORD& record, uint32_t total);
    // Refuses the packet of step, notes the breach and ends the dialogue (returns false).
    bool Refuse(uint8_t step, SIM_CHIP_RECORD& record, const std::string& fault);
    // The rate the tool set on the line, checked when its first packet arrives.
    bool LineRateIsLoaderRate() const;

    int fd_;
    SIM_CHIP_SCRIPT script_;
    const std::atomic<bool>* stop_ = nullptr;
    std::vector<uint8_t> handshake_;
};
