/*
 * Runs the simulated board. Run reads the pseudo-terminal into input_ and has TakeOne split it
 * into frames or CRLF-ended text lines until nothing whole is left. Frames pass FrameFault and
 * then OnFrame, which answers them and switches between the framed and text phases. Text lines go
 * to OnLine, which clears the awaited reply key. ScriptStep runs once per loop pass and sends the
 * script in text mode, pacing the lines and waiting for replies up to a deadline.
 */
#include "pcbaboard.h"

#include <chrono>
#include <set>

namespace {

constexpr uint8_t kCmdHandshake = 0xF0;
constexpr uint8_t kCmdSwitch = 0xC1;
constexpr uint8_t kCmdEnd = 0xFA;
constexpr uint8_t kAnswerType = 0x00;
constexpr int kPauseBetweenLinesMs = 100;
constexpr int kIdleBeforeReleaseMs = 1000;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The key is the text before the first colon. A line without a colon has an empty key, which never
// matches an awaited key and is never one StationAnswers accepts.
std::string KeyOf(const std::string& line)
{
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

bool StationAnswers(const std::string& key)
{
    static const std::set<std::string> keys = {"handshake", "qstn", "language", "prod_num", "req"};
    return keys.count(key) != 0;
}

}  // namespace

PcbaBoard::PcbaBoard(BoardPty& pty, const BOARD_OPTIONS& options, FILE* transcript)
    : pty_(pty), options_(options), transcript_(transcript)
{
}

void PcbaBoard::Log(const std::string& event)
{
    if (!transcript_)
        return;
    std::fprintf(transcript_, "%s\n", event.c_str());
    std::fflush(transcript_);
}

int PcbaBoard::Run(const std::atomic<bool>& stop)
{
    long long lastInput = NowMs();
    // released starts true, so ReleaseExclusiveOpen is called only after input has arrived and
    // more than 1000 ms then pass with no new input. New input arms it again.
    bool released = true;
    while (!stop.load()) {
        const size_t before = input_.size();
        // Read appends to input_, so a change in its size is how new input is noticed. A failed
        // read ends Run with status 1.
        if (!pty_.Read(input_, 20))
            return 1;
        if (input_.size() != before) {
            lastInput = NowMs();
            released = false;
        }
        while (TakeOne()) {
        }
        ScriptStep();
        if (!released && NowMs() - lastInput > kIdleBeforeReleaseMs) {
            pty_.ReleaseExclusiveOpen();
            released = true;
        }
    }
    return 0;
}

bool PcbaBoard::TakeOne()
{
    if (input_.empty())
        return false;
    // A start byte is tried as a frame even in text mode, so a handshake can restart the
    // conversation after the script phase.
    if (static_cast<uint8_t>(input_[0]) == kBoardFrameStart) {
        BOARD_FRAME frame;
        size_t used = 0;
        bool dataCrcOk = false;
        const BoardTake take = TakeBoardFrame(input_, frame, &used, &dataCrcOk);
        if (take == BoardTake::NeedMore)
            return false;
        if (take == BoardTake::Frame) {
            input_.erase(0, used);
            if (const std::string fault = FrameFault(frame, dataCrcOk); !fault.empty()) {
                Log("fault " + fault);
                // A refused frame is consumed but not answered, and it leaves lastSequence_ as it
                // was.
                return true;
            }
            lastSequence_ = frame.sequence;
            OnFrame(frame.sequence, static_cast<uint8_t>(frame.data[0]));
            return true;
        }
    }
    // Outside text mode, anything at the front that is not a whole frame is dropped up to the next
    // start byte after position 0, or all of it if there is none. Returning true makes the loop
    // try again from that start byte.
    if (!textMode_) {
        // Noise before a frame: skip to the next possible start.
        const size_t next = input_.find(static_cast<char>(kBoardFrameStart), 1);
        input_.erase(0, next == std::string::npos ? input_.size() : next);
        return !input_.empty();
    }
    const size_t end = input_.find("\r\n");
    if (end == std::string::npos)
        return false;
    const std::string line = input_.substr(0, end);
    input_.erase(0, end + 2);
    OnLine(line);
    return true;
}

std::string PcbaBoard::FrameFault(const BOARD_FRAME& frame, bool dataCrcOk) const
{
    char text[96];
    if (!pty_.LineAt115200())
        return "line not at 115200 bit/s";
    if (frame.type != kBoardToolType) {
        std::snprintf(text, sizeof text, "frame type %02X", frame.type);
        return text;
    }
    if (!dataCrcOk)
        return "data CRC";
    if (frame.data.empty())
        return "frame without a command";
    const uint8_t command = static_cast<uint8_t>(frame.data[0]);
    // The station starts every conversation over with a fresh counter, so its handshake is
    // frame 1; each later frame counts on by one.
    const int expected = command == kCmdHandshake ? 1 : lastSequence_ + 1;
    // Example: after an accepted handshake with sequence 1, the next frame must carry 2. Because
    // lastSequence_ starts at -1, a non-handshake frame that comes before any handshake must carry
    // 0.
    if (frame.sequence != expected) {
        std::snprintf(text, sizeof text, "frame %02X with sequence %u, %d due", command,
                      static_cast<unsigned>(frame.sequence), expected);
        return text;
    }
    return {};
}

void PcbaBoard::Answer(uint16_t sequence, uint8_t command, uint8_t status)
{
    pty_.Write(BoardFrame(sequence, kAnswerType, std::string{static_cast<char>(command), static_cast<char>(status)}));
}

void PcbaBoard::OnFrame(uint16_t sequence, uint8_t command)
{
    char name[16];
    std::snprintf(name, sizeof name, "frame %02X", command);
    Log(name);
    if (command == kCmdHandshake) {
        // A handshake starts the conversation (and the script) over.
        textMode_ = false;
        step_ = 0;
        waitingFor_.clear();
        doneLogged_ = false;
        Answer(sequence, command, static_cast<uint8_t>(options_.handshakeStatus));
    } else if (command == kCmdSwitch) {
        if (options_.answerSwitch)
            Answer(sequence, command, 0);
    } else if (command == kCmdEnd) {
        // 0xFA gets no answer. Setting nextSendAt_ to now lets the first script line go out on the
        // next ScriptStep.
        textMode_ = true;
        nextSendAt_ = NowMs();
    }
}

void PcbaBoard::OnLine(const std::string& line)
{
    Log("recv " + line);
    if (!waitingFor_.empty() && KeyOf(line) == waitingFor_)
        waitingFor_.clear();
}

void PcbaBoard::ScriptStep()
{
    if (!textMode_)
        return;
    const long long now = NowMs();
    // While a reply is awaited, nothing is sent until the deadline. At the deadline a timeout is
    // logged and the script moves on.
    if (!waitingFor_.empty()) {
        if (now < deadline_)
            return;
        Log("timeout " + waitingFor_);
        waitingFor_.clear();
    }
    if (step_ >= options_.lines.size()) {
        if (!doneLogged_) {
            Log("done");
            doneLogged_ = true;
        }
        return;
    }
    if (now < nextSendAt_)
        return;
    const std::string& line = options_.lines[step_++];
    pty_.Write(line + "\r\n");
    Log("sent " + line);
    const std::string key = KeyOf(line);
    // Example: with the default 5000 ms, "qstn:1" sent at t=0 holds the script until a "qstn:..."
    // line arrives or until t=5000. A line with any other key waits only the 100 ms pause.
    if (StationAnswers(key)) {
        waitingFor_ = key;
        deadline_ = now + options_.replyTimeoutMs;
    }
    nextSendAt_ = now + kPauseBetweenLinesMs;
}
