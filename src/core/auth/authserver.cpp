/*
 * Carries one request and one answer to either authorisation server. The settings are read afresh
 * for each connection, then the request is sent and the reply collected until it is complete,
 * fails or times out. The first generation uses a plain TCP socket that is closed on every path
 * once connected. The second generation uses an AuthTlsConnection whose destructor ends the
 * session. Failures come back as the program's own error texts, which AuthServerUnreachable later
 * tells apart.
 */
#include "auth/authserver.h"

#include "auth/authframing.h"
#include "auth/authtls.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "link/tcptransport.h"

#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using enum StringId;
using Clock = std::chrono::steady_clock;

constexpr const char* kSectionV1 = "Online Auth";
constexpr const char* kSectionV2 = "Online2 Auth";
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr int kV1PollMs = 100;
constexpr int kV2WaitMs = 10;

// Falls back to the given port (8000 for the first generation, 6013 for the second) when the
// settings hold none.
AUTH_SERVER ReadServer(const char* section, int defaultPort)
{
    AUTH_SERVER server;
    server.address = ReadSettingText(section, "Address", kDefaultAddress);
    server.port = ReadSettingInt(section, "Port", defaultPort);
    WriteSettingText(section, "Address", server.address);
    WriteSettingInt(section, "Port", server.port);
    return server;
}

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The socket is non-blocking, so OpenSSL may ask to wait. Each wait lasts at most 100 ms, and the
// whole send gives up after kAuthV2TimeoutMs.
bool SendWhole(SSL* ssl, int fd, const std::string& text)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int written = SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        if (written == static_cast<int>(text.size()))
            return true;
        // A write of only part of the text ends the send as failed rather than writing the rest.
        if (written > 0 || ElapsedMs(start) > kAuthV2TimeoutMs || !WaitForTls(ssl, fd, written, 100))
            return false;
    }
}

// Reads until the buffer holds the four-digit length and exactly that many characters more.
bool ReceiveAnnounced(SSL* ssl, std::string& answer, std::string& error)
{
    std::string received;
    char buffer[4096];
    const Clock::time_point sent = Clock::now();
    for (;;) {
        const AnnouncedMessage state = TakeAuthMessageV2(received, answer);
        if (state == AnnouncedMessage::Complete)
            return true;
        if (state == AnnouncedMessage::Malformed) {
            error = LoadStr(S_ONLINE_NET_ERROR);
            return false;
        }
        if (ElapsedMs(sent) > kAuthV2TimeoutMs) {
            error = LoadStr(S_ONLINE_NET_TIMEOUT);
            return false;
        }
        // received is capped at kAuthV2Buffer. Once that is full, room is 0 and the loop only
        // sleeps, so an answer longer than the buffer ends in the time-out.
        const size_t room = std::min(sizeof(buffer), kAuthV2Buffer - received.size());
        if (room == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kV2WaitMs));
            continue;
        }
        const int n = SSL_read(ssl, buffer, static_cast<int>(room));
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const int reason = SSL_get_error(ssl, n);
        // WANT_READ or WANT_WRITE only means no data yet, so the loop sleeps kV2WaitMs and tries
        // again.
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            error = LoadStr(S_ONLINE_NET_ERROR);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kV2WaitMs));
    }
}

} // namespace

void AuthLog(const std::string& line)
{
    std::fprintf(stderr, "tdtool: authorisation: %s\n", line.c_str());
}

AUTH_SERVER ReadAuthServerV1()
{
    return ReadServer(kSectionV1, 8000);
}

AUTH_SERVER ReadAuthServerV2()
{
    AUTH_SERVER server = ReadServer(kSectionV2, 6013);
    server.caFile = ReadSettingText(kSectionV2, "CAFile", "");
    WriteSettingText(kSectionV2, "CAFile", server.caFile);
    return server;
}

bool ExchangeAuthMessageV1(const AUTH_SERVER& server, const std::string& request,
                           std::string& answer, std::string& error)
{
    answer.clear();
    // The two framing bytes must fit with the request in one kAuthV1Buffer.
    if (request.size() + 2 > kAuthV1Buffer) {
        error = LoadStr(S_ONLINE_NET_ERROR);
        return false;
    }
    NetStartup();
    const int32_t socket = TcpConnect(server.address.c_str(), static_cast<uint32_t>(server.port));
    if (socket < 0) {
        error = LoadStr(S_ONLINE_CONNECT_FAILED);
        return false;
    }
    const std::string message = "\x03" + request + "\x02";
    if (TcpSend(socket, reinterpret_cast<const uint8_t*>(message.data()),
                static_cast<uint32_t>(message.size())) != static_cast<int32_t>(message.size())) {
        TcpClose(socket);
        error = LoadStr(S_ONLINE_NET_ERROR);
        return false;
    }
    std::string received;
    const Clock::time_point sent = Clock::now();
    bool complete = false;
    for (;;) {
        uint8_t buffer[kAuthV1Buffer];
        const int32_t n = TcpReceive(socket, buffer, sizeof(buffer));
        if (n < 0) {
            error = LoadStr(S_ONLINE_NET_ERROR);
            break;
        }
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        // Bytes before the first 03 are noise and are dropped.
        const size_t start = received.find('\x03');
        received.erase(0, start == std::string::npos ? received.size() : start);
        if (TakeAuthMessageV1(received, answer)) {
            complete = true;
            break;
        }
        // A buffer filled without a closing 02 cannot grow into a message that fits, so the
        // exchange fails at once.
        if (received.size() >= kAuthV1Buffer) {
            error = LoadStr(S_ONLINE_NET_ERROR);
            break;
        }
        if (ElapsedMs(sent) > kAuthV1TimeoutMs) {
            error = LoadStr(S_ONLINE_NET_TIMEOUT);
            break;
        }
        // Waits up to 100 ms for more bytes before the next read, so the loop does not spin.
        TcpLinkWait(socket, kV1PollMs);
    }
    TcpClose(socket);
    return complete;
}

bool ExchangeAuthMessageV2(const AUTH_SERVER& server, const std::string& request,
                           std::string& answer, std::string& error)
{
    answer.clear();
    AuthTlsConnection connection;
    if (!connection.Open(server, TlsPeerCheck::Verify, error))
        return false;
    // The length prefix has only four digits, so a request over 9999 characters cannot be
    // announced. For example, "hello" goes out as "0005hello".
    if (request.size() > 9999 ||
        !SendWhole(connection.Ssl(), connection.Socket(), StrPrintf("%04zu", request.size()) + request)) {
        error = LoadStr(S_ONLINE_NET_ERROR);
        return false;
    }
    return ReceiveAnnounced(connection.Ssl(), answer, error);
}

// Compares against the loaded texts, so it only recognises errors produced by the exchanges in
// this file or by AuthTlsConnection.
bool AuthServerUnreachable(const std::string& error)
{
    return error == LoadStr(S_ONLINE_CONNECT_FAILED) || error == LoadStr(S_ONLINE_NET_ERROR) ||
           error == LoadStr(S_ONLINE_NET_TIMEOUT);
}

// This is a plain TCP connect without TLS, used as a cheap probe; it says nothing about the
// certificate.
bool AuthServerV2Reachable()
{
    const AUTH_SERVER server = ReadAuthServerV2();
    NetStartup();
    const int32_t socket = TcpConnect(server.address.c_str(), static_cast<uint32_t>(server.port));
    if (socket < 0)
        return false;
    TcpClose(socket);
    return true;
}
