/*
 * Carries one byte stream's requests from raw bytes to written answers. OnInput feeds the
 * receiver, and Drain pulls whole frames or framing errors until none is left; OnIdle gives up a
 * frame stalled for two seconds and then drains again. HandleFrame asks the fault injector for a
 * plan, gets the reply from the terminal (or reuses the reply kept when an earlier answer was
 * dropped), records the request, and writes the answer bursts. keptReply_ and hungUp_ carry over
 * between frames until Reset, which is called for a new connection.
 */
#include "simsession.h"

#include "answerframes.h"
#include "hextext.h"
#include "simlog.h"
#include "stopsignal.h"

#include <algorithm>

namespace {

// Frame data beyond this many bytes is left out of the transcript's hex field, while the SHA-1
// still covers the whole data block.
constexpr size_t kDataShownBytes = 256;
// A frame left unfinished this long is given up (bytes keep flowing during a long frame).
constexpr int kGiveUpAfterIdleMs = 2000;
constexpr uint8_t kHandshakeCommand = 0xF0;

// Builds the transcript fields for one received frame; the command shown is the first data byte.
nlohmann::json FrameEntry(const SIM_RX_FRAME& frame)
{
    const auto& data = frame.data;
    const size_t shown = std::min(data.size(), kDataShownBytes);
    return {{"sequence", frame.header.sequence},
            {"type", frame.header.type},
            {"length", frame.header.length},
            {"command", TranscriptByte(data[0])},
            {"header", TranscriptHex(frame.headerBytes, kFrameHeaderSize)},
            {"data", TranscriptHex(data.data(), shown)},
            {"dataTruncated", shown < data.size()},
            {"dataSha1", TranscriptSha1(data.data(), data.size())}};
}

// Counts the answer frames the plan lets out, for the transcript. Silent gives 0, and a stale
// answer adds 1. A drop leaves only that stale one, and a negative answer counts as one frame in
// place of the terminal's frames. Example: stale with a three-frame listing gives 1 + 3 = 4.
size_t AnswerFrameCount(const ANSWER_PLAN& plan, const SIM_REPLY& reply)
{
    if (plan.silent)
        return 0;
    const size_t stale = plan.stale ? 1 : 0;
    if (plan.drop)
        return stale;
    return stale + (plan.negative ? 1 : reply.frames.size());
}

} // namespace

SimSession::SimSession(SimTerminal& terminal, FaultInjector& faults, SimTranscript& transcript,
                       bool isSerial)
    : terminal_(terminal), faults_(faults), transcript_(transcript), isSerial_(isSerial)
{
}

// Clears held bytes, the kept reply and the hang-up mark, and has the injector forget its previous
// state, so nothing from the old connection leaks into the new one.
void SimSession::Reset()
{
    receiver_.Reset();
    keptReply_ = SIM_REPLY();
    hungUp_ = false;
    faults_.ForgetPrevious();
}

void SimSession::RecordError(const nlohmann::json& error)
{
    LogLine("rejected: " + error.dump());
    transcript_.Record("error", error);
}

bool SimSession::OnInput(SimChannel& channel, const uint8_t* data, size_t length)
{
    receiver_.Feed(data, length);
    return Drain(channel);
}

// Loops until the receiver has neither a complete frame nor an error left. Errors are recorded and
// scanning goes on; only a failed write ends the loop with false.
bool SimSession::Drain(SimChannel& channel)
{
    for (;;) {
        SIM_RX_FRAME frame;
        nlohmann::json error;
        SimFrameReceiver::Result result = receiver_.Next(frame, error);
        if (result == SimFrameReceiver::Result::None)
            return true;
        if (result == SimFrameReceiver::Result::Error)
            RecordError(error);
        else if (!HandleFrame(channel, frame))
            return false;
    }
}

// Below two seconds of quiet nothing happens. Past it, each pending partial frame is given up and
// the bytes after it are drained, repeating while the receiver still has something to give up.
bool SimSession::OnIdle(SimChannel& channel, int idleMs)
{
    if (idleMs < kGiveUpAfterIdleMs)
        return true;
    nlohmann::json error;
    while (receiver_.GiveUpPending(error)) {
        RecordError(error);
        // What follows the given-up bytes is scanned again.
        if (!Drain(channel))
            return false;
    }
    return true;
}

// After a hang-up, frames are only recorded, with zero answers. A replay plan resends the kept
// reply without calling the terminal. Silent and negative plans also skip the terminal, so the
// request has no effect on its state. A handshake (0xF0) first starts a new conversation in the
// terminal.
bool SimSession::HandleFrame(SimChannel& channel, const SIM_RX_FRAME& frame)
{
    const uint16_t sequence = frame.header.sequence;
    const uint8_t command = frame.data[0];
    if (hungUp_) {
        nlohmann::json entry = FrameEntry(frame);
        entry["faults"] = nlohmann::json::array({"after hang-up"});
        entry["answers"] = 0;
        transcript_.Record("frame", entry);
        return true;
    }
    const ANSWER_PLAN plan = faults_.Plan(sequence, frame.data);

    SIM_REPLY reply;
    if (plan.replay) {
        reply = keptReply_;
    } else if (!plan.silent && !plan.negative) {
        if (command == kHandshakeCommand)
            terminal_.BeginConversation();
        reply = terminal_.Handle(frame.data.data(), frame.data.size(), isSerial_);
    }
    // The reply whose sending is dropped is kept so a later replay plan can send it without
    // running the request a second time.
    if (plan.drop)
        keptReply_ = reply;

    nlohmann::json entry = FrameEntry(frame);
    entry["decoded"] = reply.decoded;
    entry["faults"] = plan.Describe();
    entry["answers"] = AnswerFrameCount(plan, reply);
    entry["retransmission"] = plan.replay;
    LogLine("frame seq " + std::to_string(sequence) + " " + TranscriptByte(command) + " length " +
            std::to_string(frame.data.size()) + " faults " + entry["faults"].dump());
    // Recorded before answering: once the tool holds the answer, the transcript has the request.
    transcript_.Record("frame", entry);
    // The hang-up fault is acted on only when the link is not serial; on a serial line the frame
    // goes on to be answered.
    if (plan.hangUp && !isSerial_) {
        transcript_.Record("event", {{"event", "hang-up"}});
        hungUp_ = true;
        if (hooks.hangUp)
            hooks.hangUp();
        return true;
    }

    // The terminal carried the request out even when its answer could not be written.
    const bool sent = SendBursts(channel, BuildAnswerBursts(plan, sequence, command, reply, faults_));
    // The baud-switch and conversation-end hooks run after the attempt to send, whether or not the
    // write succeeded.
    if (reply.switchBaud && hooks.switchBaud)
        hooks.switchBaud(reply.switchBaud);
    if (reply.conversationEnded) {
        transcript_.Record("event", {{"event", "conversation end"}, {"action", reply.endAction}});
        if (hooks.conversationEnded)
            hooks.conversationEnded();
    }
    return sent;
}

// Each burst's pause is slept in short steps, so a stop signal ends it early with false. A failed
// write is recorded and ends sending with false.
bool SimSession::SendBursts(SimChannel& channel, const std::vector<ANSWER_BURST>& bursts)
{
    for (const ANSWER_BURST& burst : bursts) {
        if (burst.pauseBeforeMs && !SleepUnlessStopped(static_cast<int>(burst.pauseBeforeMs)))
            return false;
        if (!channel.WriteAll(burst.bytes.data(), burst.bytes.size())) {
            transcript_.Record("event", {{"event", "write failed"}});
            return false;
        }
    }
    return true;
}
