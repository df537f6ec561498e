#pragma once
// A PCBA board as the station sees it. In its framed phase it answers the handshake 0xF0 with
// [0xF0, status] and the switch 0xC1 with [0xC1, 0x00] (or not at all, to play a board without
// PCBA support); 0xFA ends the framed phase. Then it sends its script of text lines, waiting
// after each line whose key the station answers (handshake, qstn, language, prod_num, req) for
// that answer. Everything it receives goes to the transcript, one event per line:
//   "frame F0"            a frame with that command
//   "recv KEY:VALUE"      a text line from the station
//   "sent TEXT"           a script line sent
//   "timeout KEY"         no answer to the line with KEY within the reply time-out
//   "done"                the script is through
//   "fault TEXT"          a frame the board refuses (and does not answer): not at 115200 bit/s,
//                         not a request (type 0x80), a bad data CRC, no command byte, or a
//                         sequence other than 1 for the handshake and one more than the last
//                         frame's for every other frame
// Frames are read and written with the board's own codec (boardframe.h).
#include "boardframe.h"
#include "boardpty.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

struct BOARD_OPTIONS {
    std::vector<std::string> lines;  // the script, without line ends
    bool answerSwitch = true;        // answer 0xC1
    int handshakeStatus = 0;         // second byte of the 0xF0 answer
    int replyTimeoutMs = 5000;
};

class PcbaBoard {
public:
    PcbaBoard(BoardPty& pty, const BOARD_OPTIONS& options, FILE* transcript);
    int Run(const std::atomic<bool>& stop);

private:
    void Log(const std::string& event);
    // Takes frames and lines from the input; false when nothing whole is buffered.
    bool TakeOne();
    void OnFrame(uint16_t sequence, uint8_t command);
    // The reason the board refuses a frame, empty when it takes it.
    std::string FrameFault(const BOARD_FRAME& frame, bool dataCrcOk) const;
    void OnLine(const std::string& line);
    void Answer(uint16_t sequence, uint8_t command, uint8_t status);
    void ScriptStep();

    BoardPty& pty_;
    const BOARD_OPTIONS& options_;
    FILE* transcript_;
    std::string input_;
    bool textMode_ = false;
    size_t step_ = 0;
    std::string waitingFor_;
    long long deadline_ = 0;
    long long nextSendAt_ = 0;
    bool doneLogged_ = false;
    int lastSequence_ = -1;
};
