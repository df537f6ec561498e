/*
 * Runs the framed request/answer protocol over a serial or TCP link, through the transport
 * callbacks stored in COMM_LINK. The init functions fill the link and choose the callbacks,
 * LinkOpen connects, and LinkExchange sends a request frame and reads the answer, repeating
 * attempts when asked. Each sent frame increments the link's sequence counter. The receiver
 * accepts only headers whose sequence is not behind that counter, and after a bad header it
 * resynchronises on the next start byte. Opening or closing the link resets the counter to zero.
 */
#include "link/commlink.h"

#include "link/crc16.h"
#include "link/framecodec.h"
#include "link/portdiscovery.h"
#include "link/serialport.h"
#include "link/tcptransport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <thread>

namespace {

// Sleep step used only when the transport has no wait callback; a wait callback instead receives
// the full remaining time.
constexpr int kPollStepMs = 5;
constexpr int kPauseAfterSendMs = 10;
constexpr uint32_t kDefaultExchangeTimeoutMs = 2000;
constexpr int kExchangeAttempts = 3;

// Per thread, so arming it affects only that thread's next large send. It is cleared whenever a
// frame exceeds the stack limit, whether or not the allocation was made to fail.
thread_local bool t_failNextHeapAllocation = false;

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The trace hook of the frame layer: deliberately silent, kept as the one place to attach
// a wire trace when debugging a terminal.
void TraceFrame(const char* /*label*/, const uint8_t* /*data*/, uint32_t /*length*/) {}

// Waits for more input: until the transport reports readability or the remaining time passes.
void WaitForInput(const COMM_LINK* link, int64_t remainingMs)
{
    // waitMs is at least 1: 7 ms left gives 8, so after the wait the caller's elapsed > timeoutMs
    // check can fire instead of looping at exactly the deadline.
    int waitMs = static_cast<int>(remainingMs < 0 ? 0 : remainingMs) + 1;
    if (link->wait)
        link->wait(link->handle, waitMs);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, kPollStepMs)));
}

// Reads exactly n bytes or gives up after timeoutMs: 2 when part of the bytes came, 1 when
// none did, or the transport's error code.
uint8_t ReadExact(const COMM_LINK* link, uint8_t* buffer, uint32_t n, uint32_t timeoutMs)
{
    const auto start = Clock::now();
    uint32_t sum = 0;
    uint8_t code = LINK_OK;
    // Keeps reading while the transport returns data or "nothing yet"; any other code ends the
    // loop and is returned unchanged.
    while (sum < n && (code == LINK_OK || code == LINK_TIMEOUT)) {
        uint32_t got = n - sum;
        code = link->receive(link->handle, buffer + sum, &got);
        if (code == LINK_OK)
            sum += got;
        if (sum >= n)
            break;
        if (code != LINK_OK && code != LINK_TIMEOUT)
            break;
        int64_t elapsed = ElapsedMs(start);
        // Partial data at the deadline counts as a bad frame, not a timeout: 6 of 14 header bytes
        // followed by silence gives LINK_BAD_FRAME.
        if (elapsed > timeoutMs)
            return sum > 0 ? LINK_BAD_FRAME : LINK_TIMEOUT;
        WaitForInput(link, static_cast<int64_t>(timeoutMs) - elapsed);
    }
    return sum >= n ? static_cast<uint8_t>(LINK_OK) : code;
}

// A header's sequence is acceptable when it is not behind the link's counter. Compared
// modulo 65536 so conversations longer than 65535 frames keep working.
bool SequenceIsCurrent(uint16_t headerSequence, int32_t linkSequence)
{
    // Counter 65535 and header 0 give distance 1, which is accepted across the wrap. Counter 10
    // and header 9 give -1, which is rejected as stale. A header up to 32767 ahead is accepted.
    int16_t distance = static_cast<int16_t>(headerSequence - static_cast<uint16_t>(linkSequence));
    return distance >= 0;
}

// Shifts the header buffer to the next 0xA5 after position 0; returns the bytes kept.
uint32_t ResynchroniseHeader(uint8_t header[kFrameHeaderSize])
{
    // If the first 0xA5 after position 0 is at position 5, nine bytes are kept and the next
    // ReadExact fills the remaining five. With no 0xA5 after position 0, all 14 bytes are dropped.
    for (uint32_t pos = 1; pos < kFrameHeaderSize; ++pos) {
        if (header[pos] == kFrameStart) {
            std::memmove(header, header + pos, kFrameHeaderSize - pos);
            return kFrameHeaderSize - pos;
        }
    }
    return 0;
}

// Reads headers until one is valid and current; on success fills frame.
uint8_t ReceiveHeader(COMM_LINK* link, FRAME_HEADER& frame, uint32_t capacity, uint32_t timeoutMs)
{
    const auto start = Clock::now();
    uint8_t header[kFrameHeaderSize];
    uint32_t have = 0;
    uint8_t code = LINK_OK;
    // The overall deadline is checked only after a header fails to qualify, so a run of stale or
    // corrupt headers ends in LINK_TIMEOUT once timeoutMs has passed since the first read.
    while (code == LINK_OK) {
        code = ReadExact(link, header + have, kFrameHeaderSize - have, timeoutMs);
        if (code != LINK_OK)
            break;
        if (DecodeFrameHeader(header, frame) && SequenceIsCurrent(frame.sequence, link->sequence)) {
            // Length is checked against the caller's capacity before any data is read, so an
            // oversize frame's data is left unread on the transport.
            if (frame.length > capacity)
                return LINK_TOO_LARGE;
            if (frame.length == 0)
                return LINK_BAD_FRAME;
            return LINK_OK;
        }
        if (ElapsedMs(start) > timeoutMs)
            code = LINK_TIMEOUT;
        have = ResynchroniseHeader(header);
    }
    return code;
}

// Reads the header, then exactly frame.length data bytes, then compares the data CRC. *length is
// written only on success, so after any failure it still holds the capacity. A negative frame is
// read in full and CRC-checked before LINK_NEGATIVE is returned.
uint8_t ReceiveFrameData(COMM_LINK* link, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs)
{
    FRAME_HEADER frame;
    uint8_t code = ReceiveHeader(link, frame, *length, timeoutMs);
    if (code != LINK_OK)
        return code;
    code = ReadExact(link, buffer, frame.length, timeoutMs);
    if (code != LINK_OK)
        return code;
    if (Crc16(0, buffer, frame.length) != frame.dataCrc)
        return LINK_BAD_FRAME;
    if (frame.type == kFrameTypeNegative)
        return LINK_NEGATIVE;
    *length = frame.length;
    TraceFrame("Read package", buffer, frame.length);
    return LINK_OK;
}

} // namespace

void LinkFailNextHeapAllocation()
{
    t_failNextHeapAllocation = true;
}

// The whole struct is zeroed, so device is empty and LinkOpen opens by number; a baud of 0 means
// 115200.
void LinkInitSerial(COMM_LINK* link, uint32_t port, uint32_t baud)
{
    std::memset(link, 0, sizeof(*link));
    link->kind = LINK_KIND_SERIAL;
    link->handle = -1;
    link->port = port;
    link->baud = baud ? baud : 115200;
    link->receive = SerialLinkReceive;
    link->send = SerialLinkSend;
    link->wait = SerialLinkWait;
}

void LinkInitSerialByName(COMM_LINK* link, const char* name, uint32_t baud)
{
    // A leading '/' selects a path, kept in device and cut to 255 characters. Otherwise "COM3"
    // gives port 3, and a name that does not parse gives port 0.
    bool isPath = name && name[0] == '/';
    int number = (name && !isPath) ? ParsePortName(name) : -1;
    uint32_t port = number > 0 ? static_cast<uint32_t>(number) : 0;
    LinkInitSerial(link, port, baud);
    if (isPath) {
        std::strncpy(link->device, name, kLinkDeviceSize - 1);
        link->device[kLinkDeviceSize - 1] = '\0';
    }
}

void LinkInitTcp(COMM_LINK* link, const char* host, uint32_t port)
{
    std::memset(link, 0, sizeof(*link));
    link->kind = LINK_KIND_TCP;
    link->handle = -1;
    link->port = port;
    // At most 29 characters are copied and byte 29 is forced to NUL; a null host leaves the field
    // empty from the memset.
    if (host)
        std::strncpy(link->host, host, kLinkHostKept);
    link->host[kLinkHostKept] = '\0';
    link->receive = TcpLinkReceive;
    link->send = TcpLinkSend;
    link->wait = TcpLinkWait;
}

int32_t LinkOpen(COMM_LINK* link)
{
    // Closing first means reopening an open link releases the old handle, and the sequence
    // restarts from 0.
    LinkClose(link);
    if (link->kind == LINK_KIND_TCP)
        link->handle = TcpConnect(link->host, link->port);
    else if (link->device[0])
        link->handle = SerialOpenDevice(link->device, link->baud);
    else
        link->handle = SerialOpen(link->port, link->baud);
    return link->handle;
}

void LinkClose(COMM_LINK* link)
{
    // handle -1 and sequence 0 are set even when nothing was open, which leaves the link in its
    // closed state.
    if (link->handle >= 0) {
        if (link->kind == LINK_KIND_TCP)
            TcpClose(link->handle);
        else
            SerialClose(link->handle);
    }
    link->handle = -1;
    link->sequence = 0;
}

void LinkResetSequence(COMM_LINK* link)
{
    link->sequence = 0;
}

uint8_t LinkSendFrame(COMM_LINK* link, const uint8_t* data, uint32_t length)
{
    // The counter is increased first, so the first frame after opening carries 1, and the receiver
    // then accepts only answers whose sequence is not behind this request's.
    link->sequence++;
    const uint64_t total = static_cast<uint64_t>(length) + kFrameHeaderSize;
    uint8_t stackFrame[kFrameStackLimit];
    uint8_t* frame = stackFrame;
    // A 32788-byte request makes 32802 in total and stays on the stack; a 32789-byte request needs
    // the heap.
    if (total > kFrameStackLimit) {
        bool fail = t_failNextHeapAllocation;
        t_failNextHeapAllocation = false;
        frame = fail ? nullptr : new (std::nothrow) uint8_t[total];
        if (!frame)
            return LINK_NO_MEMORY;
    }
    // Only the low 16 bits of the counter go on the wire.
    EncodeFrameHeader(frame, static_cast<uint16_t>(link->sequence), kFrameTypeRequest, data, length);
    if (length)
        std::memcpy(frame + kFrameHeaderSize, data, length);
    uint8_t code = link->send(link->handle, frame, static_cast<uint32_t>(total));
    TraceFrame("write package", frame, static_cast<uint32_t>(total));
    if (frame != stackFrame)
        delete[] frame;
    // The pause follows only a successful send; a failed send returns at once.
    if (code == LINK_OK)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseAfterSendMs));
    return code;
}

uint8_t LinkReceiveFrame(COMM_LINK* link, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs)
{
    uint8_t code = ReceiveFrameData(link, buffer, length, timeoutMs);
    // A serial line that stops mid-frame looks the same as silence to the caller.
    if (code == LINK_BAD_FRAME && link->kind == LINK_KIND_SERIAL)
        code = LINK_TIMEOUT;
    return code;
}

uint8_t LinkExchange(COMM_LINK* link, const uint8_t* request, uint32_t requestLength,
                     uint8_t* answer, uint32_t* answerLength, uint32_t timeoutMs, bool retry,
                     const StopFlag* stop)
{
    // A zero time-out means the 2000 ms default.
    if (timeoutMs == 0)
        timeoutMs = kDefaultExchangeTimeoutMs;
    // Saved because each attempt must start with the full capacity in *answerLength, which a
    // successful receive overwrites.
    const uint32_t capacity = *answerLength;
    uint8_t code = LINK_OK;
    for (int attempt = 1;; ++attempt) {
        *answerLength = capacity;
        code = LinkSendFrame(link, request, requestLength);
        if (code == LINK_OK)
            code = LinkReceiveFrame(link, answer, answerLength, timeoutMs);
        // A write error ends the exchange at once, before the stop flag is checked and without a
        // retry.
        if (code == LINK_WRITE_ERROR)
            return code;
        if (stop && stop->load() != 0)
            return LINK_STOPPED;
        // With retry, two timeouts followed by an answer make three attempts, while a socket error
        // or a third failure ends the loop. Without retry there is exactly one attempt.
        bool again = retry && code != LINK_OK && code != LINK_SOCKET_ERROR && attempt < kExchangeAttempts;
        if (!again)
            break;
        // Undoes LinkSendFrame's increment so the next attempt is sent with the same number, and a
        // late answer to the earlier attempt still counts as current.
        link->sequence--;   // the repeated request carries the same sequence number
    }
    // A negative answer reaches the caller as a timeout.
    return code == LINK_NEGATIVE ? static_cast<uint8_t>(LINK_TIMEOUT) : code;
}
