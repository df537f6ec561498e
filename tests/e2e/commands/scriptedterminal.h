#pragma once
// A terminal that plays a fixed script on the far end of a real pseudo-terminal, for answers
// the simulator never gives on purpose: wrong code bytes, odd lengths, out-of-range progress
// and malformed text packs. The n-th request received is answered with the n-th entry of the
// script, each data block as one frame; a frame's sequence is the request's plus its index in
// the entry (the numbering a multi-frame answer uses). Requests past the script get no answer.
#include "link/commlink.h"
#include "support/pty_pair.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

using DataBlock = std::vector<uint8_t>;

class ScriptedTerminal {
public:
    explicit ScriptedTerminal(std::vector<std::vector<DataBlock>> script);
    ~ScriptedTerminal();
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;

    // Opens link on the slave side; false when the pty or the link could not be opened.
    bool Open(COMM_LINK& link);
    // The data blocks received so far, oldest first.
    std::vector<DataBlock> Requests();

private:
    void Run();
    bool ReadFrame(uint16_t& sequence, DataBlock& data);

    PtyPair pty_;
    std::vector<std::vector<DataBlock>> script_;
    std::mutex mutex_;
    std::vector<DataBlock> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
