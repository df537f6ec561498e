#pragma once
#include <atomic>
#include <cstdint>

// Link result codes (8-bit). The command layer maps them to command return codes.
enum : uint8_t {
    LINK_OK = 0,
    LINK_TIMEOUT = 1,        // nothing received within the time-out
    LINK_BAD_FRAME = 2,      // incomplete or corrupt frame, or a zero data length
    LINK_SOCKET_ERROR = 3,   // TCP/UDP socket error
    LINK_TOO_LARGE = 4,      // announced length exceeds the caller's buffer
    LINK_NEGATIVE = 5,       // the peer answered with a 0x81 frame
    LINK_NO_MEMORY = 6,      // no memory for a large outgoing frame
    LINK_READ_ERROR = 7,     // serial read error
    LINK_WRITE_ERROR = 8,    // nothing could be written
    LINK_STOPPED = 9,        // cancelled by the caller's stop flag
};

enum : uint32_t { LINK_KIND_SERIAL = 0, LINK_KIND_TCP = 1 };

// Transport callbacks. receive never waits long: 0 with *n >= 1 bytes, 1 with *n = 0 when
// nothing is there yet, or an error code. send returns 0 only when all n bytes are written.
// wait (optional) blocks until the handle is readable or timeoutMs passes; without it the
// frame code polls every 5 ms.
using LinkReceiveFn = uint8_t (*)(int32_t handle, uint8_t* buffer, uint32_t* n);
using LinkSendFn = uint8_t (*)(int32_t handle, const uint8_t* data, uint32_t n);
using LinkWaitFn = void (*)(int32_t handle, int timeoutMs);

constexpr int kLinkHostSize = 32;
constexpr int kLinkHostKept = 29;
constexpr int kLinkDeviceSize = 256;

// One terminal connection, owned by value by one thread; cleared by the init operations.
struct COMM_LINK {
    uint32_t kind;               // LINK_KIND_SERIAL or LINK_KIND_TCP
    int32_t handle;              // port descriptor or socket, -1 when closed
    int32_t sequence;            // frame sequence counter
    uint32_t port;               // serial: the n of COMn (0 when opened by path); TCP: remote port
    uint32_t baud;               // serial bit rate
    char host[kLinkHostSize];    // TCP: remote host, at most 29 characters kept
    char device[kLinkDeviceSize];// serial: device path when given by path (else resolved at open)
    LinkReceiveFn receive;
    LinkSendFn send;
    LinkWaitFn wait;
};

using StopFlag = std::atomic<uint8_t>;

// Frames up to this total size are assembled without touching the heap.
constexpr uint32_t kFrameStackLimit = 32802;

void LinkInitSerial(COMM_LINK* link, uint32_t port, uint32_t baud);
// "COMn" (any letter case) or a device path such as /dev/ttyUSB0.
void LinkInitSerialByName(COMM_LINK* link, const char* name, uint32_t baud);
void LinkInitTcp(COMM_LINK* link, const char* host, uint32_t port);
int32_t LinkOpen(COMM_LINK* link);
void LinkClose(COMM_LINK* link);
void LinkResetSequence(COMM_LINK* link);

uint8_t LinkSendFrame(COMM_LINK* link, const uint8_t* data, uint32_t length);
// On input *length is the buffer's capacity; on success it is the data length.
uint8_t LinkReceiveFrame(COMM_LINK* link, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs);
uint8_t LinkExchange(COMM_LINK* link, const uint8_t* request, uint32_t requestLength,
                     uint8_t* answer, uint32_t* answerLength, uint32_t timeoutMs, bool retry,
                     const StopFlag* stop);

// Test hook: makes the next large-frame allocation fail, to exercise the no-memory path.
void LinkFailNextHeapAllocation();
