#pragma once
// The application-data exchange: requests that an application on the terminal starts, served
// by the tool. The terminal sends an XML request in an STX/ETX frame with an XOR check byte
// (see appcommframe.h) and the tool answers with an XML response in the same wrapping.
//
// Request text: "<REQUEST><CMD>n</CMD>...</REQUEST>", the command number in decimal digits and
// the command's own elements after it. Responses are built by AppCommResponseText.
//
// A channel belongs to one job thread.
#include <cstdint>
#include <string>

// Results of the channel operations.
enum : int {
    APPCOMM_OK = 0,
    APPCOMM_OPEN_FAILED = 3,     // the serial port could not be opened
    APPCOMM_NOT_CONNECTED = 4,   // a TCP channel without an open socket
    APPCOMM_NOTHING = 6,         // no complete frame within the time-out
    APPCOMM_BAD_COMMAND = 7,     // the command number is not a number
    APPCOMM_IO_ERROR = 8,        // read or write error
    APPCOMM_TOO_LONG = 9,        // text too long to send
};

// Raw port access: read returns the bytes read (0 when nothing came within a few
// milliseconds) or a negative value on error; write returns the bytes written or a negative
// value.
using AppCommReadFn = int32_t (*)(int32_t handle, uint8_t* buffer, uint32_t size);
using AppCommWriteFn = int32_t (*)(int32_t handle, const uint8_t* data, uint32_t length);

struct APP_COMM {
    bool network = false;       // false: serial port, true: TCP socket
    std::string portName;       // "COMn" or a device path
    std::string host;           // kept for a network channel
    uint32_t tcpPort = 0;       // kept for a network channel
    int32_t handle = -1;        // port or socket, -1 when closed
    AppCommReadFn receive = nullptr;
    AppCommWriteFn send = nullptr;
};

constexpr uint32_t kAppCommRequestTimeoutMs = 200;

// 0 when open, 3 when the serial port cannot be opened (at 115200 bit/s), 4 for a TCP channel
// whose socket is not open (the socket is opened elsewhere; the channel only takes its
// functions). Both directions are purged after opening.
int AppCommOpen(APP_COMM* channel);
// Closes an open serial port; a TCP socket is left to its owner.
void AppCommClose(APP_COMM* channel);
// Discards pending output and input of a serial port.
void AppCommPurge(APP_COMM* channel);

// 0 with the frame's text, 6 when no complete frame came within timeoutMs of quiet, 8 on a
// read error. A port that keeps sending bytes without a usable frame ends with 6 after ten
// times the time-out, so that a babbling port cannot hold the caller forever.
int AppCommReceive(APP_COMM* channel, std::string& text, uint32_t timeoutMs);
// Purges a serial port, then writes the frame in one call: 0, 8 on a write error, 9 (nothing
// written) for a text longer than kAppCommMaxSendText characters.
int AppCommSend(APP_COMM* channel, const std::string& text);

// Receives one request (200 ms) and splits it: 0 with the command number and the body (the
// REQUEST element's content without its CMD element); 6 or 8 from the receive; 7 when the
// command number is not a number.
int AppCommReadRequest(APP_COMM* channel, int& command, std::string& body);
// The parsing step of AppCommReadRequest on a received text.
int AppCommParseRequest(const std::string& text, int& command, std::string& body);

// Sends the response to command: the result of AppCommSend.
int AppCommRespond(APP_COMM* channel, int command, int result, const std::string& messageEn,
                   const std::string& messageCn, const std::string& body, const std::string& appId);

// The response text. With a non-empty body (holding POS and SET data, either of which may be
// empty) the POS/SET layout:
//   <RESPONSE><CMD>cmd</CMD><RESP_CODE>code</RESP_CODE><RESP_MSG_CN>..</RESP_MSG_CN>
//   <RESP_MSG_EN>..</RESP_MSG_EN><POS>..</POS><SET>..</SET></RESPONSE>
// otherwise the APPID layout, with <APPID>..</APPID> in place of POS and SET. Numbers are
// zero-padded to four digits.
std::string AppCommResponseText(int command, int result, const std::string& messageEn,
                                const std::string& messageCn, const std::string& body,
                                const std::string& appId);
