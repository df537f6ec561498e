/*
 * Implements the application-data channel over a serial port or a TCP socket. AppCommOpen installs
 * the read and write functions for the transport, and every later call goes through them with the
 * channel's handle. Receiving polls the port in short waits and feeds the bytes to an
 * AppCommFrameScanner until it yields one frame; sending purges the port and writes a whole frame.
 * Requests are split into a command number and a body with the XML helpers, and responses are
 * built in one of two XML layouts and sent back.
 */
#include "appdata/appcomm.h"

#include "appdata/appcommframe.h"
#include "commands/xmltext.h"
#include "common/textutil.h"
#include "link/commlink.h"
#include "link/serialport.h"
#include "link/tcptransport.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChannelBaud = 115200;
// Each read waits at most this long for data, so the receive loop rechecks its time-outs about
// every 10 ms.
constexpr int kPollMs = 10;
constexpr uint32_t kBabbleFactor = 10;

// Adapts the serial link to AppCommReadFn: a link time-out becomes 0 bytes, and any other link
// error becomes -1.
int32_t SerialChannelRead(int32_t handle, uint8_t* buffer, uint32_t size)
{
    SerialLinkWait(handle, kPollMs);
    uint32_t n = size;
    const uint8_t code = SerialLinkReceive(handle, buffer, &n);
    if (code == LINK_TIMEOUT)
        return 0;
    return code == LINK_OK ? static_cast<int32_t>(n) : -1;
}

int32_t SerialChannelWrite(int32_t handle, const uint8_t* data, uint32_t length)
{
    return SerialWrite(handle, data, length);
}

int32_t TcpChannelRead(int32_t socket, uint8_t* buffer, uint32_t size)
{
    TcpLinkWait(socket, kPollMs);
    return TcpReceive(socket, buffer, size);
}

int32_t TcpChannelWrite(int32_t socket, const uint8_t* data, uint32_t length)
{
    return TcpSend(socket, data, length);
}

// Whole milliseconds since start, truncated to uint32_t for comparison with the time-outs.
uint32_t MsSince(Clock::time_point start)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A decimal integer with an optional sign and nothing else.
bool ParseCommandNumber(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    const char first = text[0];
    // strtol itself skips leading spaces, so the first character is checked as well. " 12" and "12
    // " are both refused, "+7" gives 7, and "99999999999" fails on ERANGE or on the int range.
    if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX ||
        !(first == '-' || first == '+' || (first >= '0' && first <= '9')))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

int AppCommOpen(APP_COMM* channel)
{
    if (channel->network) {
        channel->receive = TcpChannelRead;
        channel->send = TcpChannelWrite;
        // The TCP functions are installed even when the socket is not open yet; the handle is set
        // by whoever owns the socket.
        return channel->handle < 0 ? APPCOMM_NOT_CONNECTED : APPCOMM_OK;
    }
    channel->handle = SerialOpenByName(channel->portName.c_str(), kChannelBaud);
    if (channel->handle < 0)
        return APPCOMM_OPEN_FAILED;
    channel->receive = SerialChannelRead;
    channel->send = SerialChannelWrite;
    // Both directions are purged, so stale bytes are not taken as part of the first frame.
    AppCommPurge(channel);
    return APPCOMM_OK;
}

void AppCommClose(APP_COMM* channel)
{
    if (channel->network || channel->handle < 0)
        return;
    SerialClose(channel->handle);
    // -1 marks the channel as closed, so a second close, a purge, a receive or a send all see it.
    channel->handle = -1;
}

void AppCommPurge(APP_COMM* channel)
{
    if (channel->network || channel->handle < 0)
        return;
    SerialPurgeTx(channel->handle);
    SerialPurgeRx(channel->handle);
}

int AppCommReceive(APP_COMM* channel, std::string& text, uint32_t timeoutMs)
{
    if (channel->handle < 0 || !channel->receive)
        return APPCOMM_IO_ERROR;
    const Clock::time_point start = Clock::now();
    AppCommFrameScanner scanner;
    uint8_t chunk[kAppCommReceiveSize];
    for (;;) {
        const int32_t n = channel->receive(channel->handle, chunk,
                                           static_cast<uint32_t>(scanner.FreeSpace()));
        if (n < 0)
            return APPCOMM_IO_ERROR;
        const uint32_t elapsed = MsSince(start);
        // The time-out is measured from the start of the call, not from the last byte. With 200
        // ms, an empty read at 210 ms ends the wait even if bytes arrived at 150 ms.
        if (n == 0) {
            if (elapsed > timeoutMs)
                return APPCOMM_NOTHING;
            continue;
        }
        scanner.Append(chunk, static_cast<size_t>(n));
        if (scanner.TakeFrame(text))
            return APPCOMM_OK;
        // Bytes that never form a frame keep the loop going only up to ten times the time-out:
        // 2000 ms for a 200 ms request.
        if (elapsed > timeoutMs * kBabbleFactor)
            return APPCOMM_NOTHING;
    }
}

int AppCommSend(APP_COMM* channel, const std::string& text)
{
    // Purged before anything else, even for a text that is then refused, so input that arrived
    // before this send is dropped.
    AppCommPurge(channel);
    if (text.size() > kAppCommMaxSendText)
        return APPCOMM_TOO_LONG;
    if (channel->handle < 0 || !channel->send)
        return APPCOMM_IO_ERROR;
    const std::string frame = AppCommFrame(text);
    const int32_t written = channel->send(
        channel->handle, reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()));
    // A partial write leaves the terminal with a broken frame: as much an error as none.
    return written == static_cast<int32_t>(frame.size()) ? APPCOMM_OK : APPCOMM_IO_ERROR;
}

int AppCommParseRequest(const std::string& text, int& command, std::string& body)
{
    const std::string request = XmlGetValue(text, "REQUEST");
    // The body is set even when the command number turns out to be invalid.
    body = XmlRemoveElement(request, "CMD");
    return ParseCommandNumber(XmlGetValue(request, "CMD"), command) ? APPCOMM_OK
                                                                      : APPCOMM_BAD_COMMAND;
}

int AppCommReadRequest(APP_COMM* channel, int& command, std::string& body)
{
    std::string text;
    const int code = AppCommReceive(channel, text, kAppCommRequestTimeoutMs);
    if (code != APPCOMM_OK)
        return code;
    return AppCommParseRequest(text, command, body);
}

std::string AppCommResponseText(int command, int result, const std::string& messageEn,
                                const std::string& messageCn, const std::string& body,
                                const std::string& appId)
{
    const std::string pos = XmlGetValue(body, "POS");
    // Each XmlElement call appends one element to the text built so far. %04d pads 5 to 0005 and
    // turns -1 into -001.
    std::string inner = XmlElement("", "CMD", StrPrintf("%04d", command));
    inner = XmlElement(inner, "RESP_CODE", StrPrintf("%04d", result));
    inner = XmlElement(inner, "RESP_MSG_CN", messageCn);
    inner = XmlElement(inner, "RESP_MSG_EN", messageEn);
    // POS is taken from the body. A non-empty body selects the POS/SET layout even when it holds
    // neither element, in which case both are written empty.
    if (!pos.empty() || !body.empty()) {
        inner = XmlElement(inner, "POS", pos);
        inner = XmlElement(inner, "SET", XmlGetValue(body, "SET"));
    } else {
        inner = XmlElement(inner, "APPID", appId);
    }
    return XmlElement("", "RESPONSE", inner);
}

int AppCommRespond(APP_COMM* channel, int command, int result, const std::string& messageEn,
                   const std::string& messageCn, const std::string& body, const std::string& appId)
{
    return AppCommSend(channel,
                       AppCommResponseText(command, result, messageEn, messageCn, body, appId));
}
