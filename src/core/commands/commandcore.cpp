/*
 * Maps link results to command return codes and wraps the link's frame exchange, send and receive
 * with them. CmdExchange sends one request and waits for one answer. After a 2 ms pause it maps
 * the answer's status byte through StatusResult, which records terminal errors with
 * SetTerminalErrorStatus. CmdSendOnly and CmdReceiveOnly leave the status to their caller, and
 * CmdFlush drops what is pending on the connection.
 */
#include "commands/commandcore.h"

#include "commands/terminalerror.h"
#include "link/serialport.h"
#include "link/tcptransport.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace {

constexpr int kPauseAfterExchangeMs = 2;
constexpr uint32_t kTcpFlushBytes = 1024;

// Statuses that belong to their command and are not terminal errors.
constexpr uint8_t kCodeDelete = 0xF3;
constexpr uint8_t kDeleteProgressFollows = 0xFF;
constexpr uint8_t kCodeBeginFile = 0xF4;
constexpr uint8_t kBeginFileAlreadyPresent = 1;

int32_t ExchangeInto(COMM_LINK* link, const uint8_t* request, uint32_t requestLength,
                     uint8_t* answer, uint32_t* answerLength, uint32_t timeoutMs, bool retry,
                     const StopFlag* stop)
{
    return CmdFromLinkResult(LinkExchange(link, request, requestLength, answer, answerLength,
                                          timeoutMs, retry, stop));
}

int32_t StatusResult(uint8_t code, uint8_t status)
{
    if (status == 0)
        return CMD_OK;
    if (code == kCodeDelete && status == kDeleteProgressFollows)
        return CMD_OK;
    // Reached for status 1 of the file-begin command too, so the error text is set from it before
    // that status is turned into success.
    SetTerminalErrorStatus(status);   // status 1 of the file begin clears the text
    if (code == kCodeBeginFile && status == kBeginFileAlreadyPresent)
        return CMD_OK;
    // A status of 5 from any other command gives -5.
    return -static_cast<int32_t>(status);
}

} // namespace

int32_t CmdFromLinkResult(uint8_t linkResult)
{
    switch (linkResult) {
    case LINK_OK: return CMD_OK;
    case LINK_TIMEOUT: return CMD_TIMEOUT;
    case LINK_BAD_FRAME: return CMD_BAD_ANSWER;
    case LINK_SOCKET_ERROR: return CMD_COMM_ERROR;
    case LINK_READ_ERROR: return CMD_COMM_ERROR;
    case LINK_TOO_LARGE: return CMD_ANSWER_TOO_LARGE;
    case LINK_NO_MEMORY: return CMD_FAILED;
    case LINK_WRITE_ERROR: return CMD_WRITE_ERROR;
    case LINK_STOPPED: return CMD_STOPPED;
    default: return CMD_OTHER_LINK_BASE + linkResult;
    }
}

int32_t CmdExchange(COMM_LINK* link, const uint8_t* request, uint32_t requestLength,
                    uint8_t* answer, uint32_t* answerLength, uint32_t timeoutMs, bool retry,
                    const StopFlag* stop)
{
    if (timeoutMs == 0)
        timeoutMs = kCmdDefaultTimeoutMs;
    // The code byte is taken before the exchange, because when answer is the request buffer the
    // copy below overwrites byte 0.
    const uint8_t code = requestLength > 0 ? request[0] : 0;
    int32_t result;
    // When answer and request share a buffer, the answer is received into a separate buffer of the
    // same capacity. It is copied back only on success, so a failed exchange leaves the request
    // bytes as they were.
    if (answer == request) {
        const uint32_t capacity = *answerLength;
        // At least one byte is allocated even when the capacity is 0.
        std::unique_ptr<uint8_t[]> temporary(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
        if (!temporary)
            return CMD_FAILED;
        result = ExchangeInto(link, request, requestLength, temporary.get(), answerLength,
                              timeoutMs, retry, stop);
        if (result == CMD_OK)
            std::memcpy(answer, temporary.get(), *answerLength);
    } else {
        result = ExchangeInto(link, request, requestLength, answer, answerLength, timeoutMs,
                              retry, stop);
    }
    if (result != CMD_OK)
        return result;
    // The pause follows only a successful exchange and comes before the status is examined.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseAfterExchangeMs));
    if (*answerLength >= 2)
        return StatusResult(code, answer[1]);
    return CMD_OK;
}

int32_t CmdSendOnly(COMM_LINK* link, const uint8_t* request, uint32_t length)
{
    return CmdFromLinkResult(LinkSendFrame(link, request, length));
}

int32_t CmdReceiveOnly(COMM_LINK* link, uint8_t* buffer, uint32_t* length)
{
    return CmdFromLinkResult(LinkReceiveFrame(link, buffer, length, kCmdReceiveTimeoutMs));
}

void CmdFlush(COMM_LINK* link)
{
    // A negative handle means no open connection, and nothing is touched.
    if (link->handle < 0)
        return;
    if (link->kind == LINK_KIND_SERIAL) {
        SerialPurgeTx(link->handle);
        SerialPurgeRx(link->handle);
    } else {
        // Only one read is made, so anything beyond 1024 bytes stays pending.
        uint8_t discard[kTcpFlushBytes];
        TcpReceive(link->handle, discard, sizeof discard);
    }
}
