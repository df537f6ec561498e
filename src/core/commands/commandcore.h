#pragma once
// The shape shared by every terminal command: one request frame (byte 0 the command code,
// the parameters after it) and normally one answer frame (byte 0 the code again, byte 1 the
// terminal's status, the results after it), carried by the frame link.
//
// Every command operation returns a command return code (below). Terminal statuses arrive as
// negative codes, and their words are in the last-error text (see terminalerror.h).
#include "link/commlink.h"

#include <cstdint>

enum : int32_t {
    CMD_OK = 0,
    CMD_BAD_ANSWER = 2,      // incomplete or corrupt frame, wrong code byte or wrong length
    CMD_TIMEOUT = 3,         // no answer within the time-out
    CMD_FILE_PRESENT = 4,    // file download only: the terminal already holds the file
    CMD_COMM_ERROR = 5,      // serial read error or socket error
    CMD_WRITE_ERROR = 8,
    CMD_ANSWER_TOO_LARGE = 11,
    CMD_STOPPED = 12,        // the caller's stop flag was set
    CMD_FAILED = 255,        // no memory, unexpected length, or a status a command checks itself
    CMD_OTHER_LINK_BASE = 50 // any other link result n is reported as 50 + n
};

// Time-out used when a caller passes 0.
constexpr uint32_t kCmdDefaultTimeoutMs = 2000;
// Time-out of a receive without a request (listing and delete progress frames).
constexpr uint32_t kCmdReceiveTimeoutMs = 9000;

// Maps a link result code to a command return code.
int32_t CmdFromLinkResult(uint8_t linkResult);

// Sends request and waits for the answer; *answerLength is the answer buffer's capacity on
// input and the answer's length on success. answer may be the request buffer itself. A
// time-out of 0 means 2000 ms. A non-zero terminal status s gives -s and sets the last-error
// text, except the two statuses left to their own command: 0xFF of the delete command (progress
// frames follow) and 1 of the file-begin command (file already present; the text is cleared).
// An answer of one byte carries no status and is left to the command's own length check.
int32_t CmdExchange(COMM_LINK* link, const uint8_t* request, uint32_t requestLength,
                    uint8_t* answer, uint32_t* answerLength, uint32_t timeoutMs, bool retry,
                    const StopFlag* stop);

// One frame out, no answer awaited.
int32_t CmdSendOnly(COMM_LINK* link, const uint8_t* request, uint32_t length);

// One frame in (9000 ms), nothing sent. The status byte is not examined.
int32_t CmdReceiveOnly(COMM_LINK* link, uint8_t* buffer, uint32_t* length);

// Discards whatever is pending on the connection (serial: output, then input; TCP: one
// non-blocking read of up to 1024 bytes).
void CmdFlush(COMM_LINK* link);
