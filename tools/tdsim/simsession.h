#pragma once
// The terminal's side of one byte stream: cuts the tool's bytes into frames, lets the terminal
// answer each request, applies the faults, records everything in the transcript and writes
// the answers. Transport-neutral: the pty and TCP servers feed it.
#include "faultinjector.h"
#include "simchannel.h"
#include "simframereceiver.h"
#include "simterminal.h"
#include "simtranscript.h"

#include <functional>

struct SESSION_HOOKS {
    // After an answer that asks for a new bit rate has been sent.
    std::function<void(uint32_t baud)> switchBaud;
    // After the end-of-conversation answer (if any) has been sent.
    std::function<void()> conversationEnded;
    // A request met the hang-up fault: stop sending on the connection (TCP half-close).
    std::function<void()> hangUp;
};

class SimSession {
public:
    SimSession(SimTerminal& terminal, FaultInjector& faults, SimTranscript& transcript,
               bool isSerial);

    // Bytes from the tool; answers go out through channel. False when writing failed.
    bool OnInput(SimChannel& channel, const uint8_t* data, size_t length);
    // The line has been quiet for idleMs: a frame left unfinished for long is given up.
    bool OnIdle(SimChannel& channel, int idleMs);
    // A new connection: drops held bytes and the kept answer.
    void Reset();

    SESSION_HOOKS hooks;

private:
    bool Drain(SimChannel& channel);
    bool HandleFrame(SimChannel& channel, const SIM_RX_FRAME& frame);
    void RecordError(const nlohmann::json& error);
    bool SendBursts(SimChannel& channel, const std::vector<struct ANSWER_BURST>& bursts);

    SimTerminal& terminal_;
    FaultInjector& faults_;
    SimTranscript& transcript_;
    const bool isSerial_;
    SimFrameReceiver receiver_;
    SIM_REPLY keptReply_;   // the answer whose sending was dropped, for the retry
    bool hungUp_ = false;   // nothing more is sent on this connection
};
