#include "auth/authserver.h"

#include "auth/authframing.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "link/tcptransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <thread>

namespace {

using enum StringId;
using Clock = std::chrono::steady_clock;

constexpr const char* kSectionV1 = "Online Auth";
constexpr const char* kSectionV2 = "Online2 Auth";
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr int kV1PollMs = 100;
constexpr int kV2WaitMs = 10;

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

std::string OpenSslErrors()
{
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A client context that verifies the server: the system store plus the configured file.
std::unique_ptr<SSL_CTX, SslDeleter> MakeClientContext(const std::string& caFile)
{
    std::unique_ptr<SSL_CTX, SslDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1)
        AuthLog("cannot load the certificate file \"" + caFile + "\": " + OpenSslErrors());
    return ctx;
}

// The certificate must name the server: its IP address or its host name.
void ExpectServerName(SSL* ssl, const std::string& address)
{
    in_addr ip4;
    in6_addr ip6;
    if (inet_pton(AF_INET, address.c_str(), &ip4) == 1 ||
        inet_pton(AF_INET6, address.c_str(), &ip6) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str());
    } else {
        SSL_set1_host(ssl, address.c_str());
        SSL_set_tlsext_host_name(ssl, address.c_str());
    }
}

// Waits for the socket as OpenSSL asks (read or write) for at most timeoutMs.
bool WaitForSsl(SSL* ssl, int fd, int result, int timeoutMs)
{
    const int reason = SSL_get_error(ssl, result);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE)
        return false;
    pollfd p{fd, static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    return poll(&p, 1, timeoutMs) >= 0;
}

bool Handshake(SSL* ssl, int fd, const AUTH_SERVER& server)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int result = SSL_connect(ssl);
        if (result == 1)
            return true;
        if (ElapsedMs(start) > kAuthV2TimeoutMs || !WaitForSsl(ssl, fd, result, 100)) {
            const long verify = SSL_get_verify_result(ssl);
            std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                                     : OpenSslErrors();
            if (reason.empty())
                reason = ElapsedMs(start) > kAuthV2TimeoutMs ? "handshake timed out"
                                                             : "handshake failed";
            AuthLog(StrPrintf("TLS connection to %s:%d failed: %s", server.address.c_str(),
                              server.port, reason.c_str()));
            return false;
        }
    }
}

bool SendWhole(SSL* ssl, int fd, const std::string& text)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int written = SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        if (written == static_cast<int>(text.size()))
            return true;
        if (written > 0 || ElapsedMs(start) > kAuthV2TimeoutMs || !WaitForSsl(ssl, fd, written, 100))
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
        if (received.size() >= kAuthV1Buffer) {
            error = LoadStr(S_ONLINE_NET_ERROR);
            break;
        }
        if (ElapsedMs(sent) > kAuthV1TimeoutMs) {
            error = LoadStr(S_ONLINE_NET_TIMEOUT);
            break;
        }
        TcpLinkWait(socket, kV1PollMs);
    }
    TcpClose(socket);
    return complete;
}

bool ExchangeAuthMessageV2(const AUTH_SERVER& server, const std::string& request,
                           std::string& answer, std::string& error)
{
    answer.clear();
    NetStartup();
    const int32_t socket = TcpConnect(server.address.c_str(), static_cast<uint32_t>(server.port));
    if (socket < 0) {
        AuthLog(StrPrintf("cannot connect to %s:%d", server.address.c_str(), server.port));
        error = LoadStr(S_ONLINE_CONNECT_FAILED);
        return false;
    }
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    std::unique_ptr<SSL_CTX, SslDeleter> ctx = MakeClientContext(server.caFile);
    std::unique_ptr<SSL, SslDeleter> ssl(ctx ? SSL_new(ctx.get()) : nullptr);
    bool ok = false;
    if (!ssl || SSL_set_fd(ssl.get(), socket) != 1) {
        error = LoadStr(S_ONLINE_CONNECT_FAILED);
    } else {
        ExpectServerName(ssl.get(), server.address);
        if (!Handshake(ssl.get(), socket, server)) {
            error = LoadStr(S_ONLINE_CONNECT_FAILED);
        } else if (request.size() > 9999 ||
                   !SendWhole(ssl.get(), socket, StrPrintf("%04zu", request.size()) + request)) {
            error = LoadStr(S_ONLINE_NET_ERROR);
        } else {
            ok = ReceiveAnnounced(ssl.get(), answer, error);
        }
        SSL_shutdown(ssl.get());
    }
    ssl.reset();
    TcpClose(socket);
    return ok;
}
