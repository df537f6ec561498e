/*
 * Opens the TLS connection to the second-generation server over a non-blocking socket. Open
 * connects, builds the context with the system store, the CAFile file and its pinned fingerprints,
 * sets the expected name and then runs Handshake. While the handshake runs, AuthTlsVerifyCallback
 * finds the connection through the SSL app data. It keeps the peer certificate and the first
 * verification failure in the connection, and RefusalText and the callers read them afterwards.
 * The destructor frees whatever Open got as far as creating, so every early return leaves no leak.
 */
#include "auth/authtls.h"

#include "auth/servercertificate.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "link/tcptransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <poll.h>

namespace {

using enum StringId;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Drains the OpenSSL error queue, joining the messages with "; ". It returns empty when the queue
// holds nothing.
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

// The certificate must name the server: its IP address or its host name.
void ExpectServerName(SSL* ssl, const std::string& address)
{
    in_addr ip4;
    in6_addr ip6;
    if (inet_pton(AF_INET, address.c_str(), &ip4) == 1 ||
        inet_pton(AF_INET6, address.c_str(), &ip6) == 1) {
        // An IP literal is checked against the certificate's IP entries. Any other address is
        // checked as a host name and also sent as SNI.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str());
    } else {
        SSL_set1_host(ssl, address.c_str());
        SSL_set_tlsext_host_name(ssl, address.c_str());
    }
}

// The name failures that a pinned certificate is allowed to override; any other failure still
// counts.
bool IsNameMismatch(int error)
{
    return error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH ||
           error == X509_V_ERR_EMAIL_MISMATCH;
}

bool IsOutsideValidity(long error)
{
    return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID;
}

} // namespace

// Waits for the socket as OpenSSL asks (read or write) for at most timeoutMs.
bool WaitForTls(SSL* ssl, int fd, int result, int timeoutMs)
{
    // Returns false when OpenSSL wants neither read nor write, which means a real error.
    const int reason = SSL_get_error(ssl, result);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE)
        return false;
    pollfd p{fd, static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    // A poll time-out (result 0) still returns true, so the callers' own clocks decide when to
    // stop.
    return poll(&p, 1, timeoutMs) >= 0;
}

// Keeps the server's certificate and its first failure; accepts a pinned certificate whatever
// names it carries, and in the looking mode accepts everything (nothing is sent then).
int AuthTlsVerifyCallback(int ok, X509_STORE_CTX* store)
{
    // OpenSSL calls this once per certificate in the chain. The SSL, and through its app data the
    // connection, are found from the store context.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* connection = ssl ? static_cast<AuthTlsConnection*>(SSL_get_app_data(ssl)) : nullptr;
    if (!connection)
        return ok;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // Only the first certificate seen is kept. It holds its own reference, which the destructor
    // releases.
    if (leaf && !connection->peer_) {
        X509_up_ref(leaf);
        connection->peer_ = leaf;
    }
    if (ok)
        return 1;
    const int error = X509_STORE_CTX_get_error(store);
    // A pin overrides only a name mismatch, and only when the peer's fingerprint is in the CAFile
    // list. An expired pinned certificate is still refused.
    const bool pinned = IsNameMismatch(error) &&
        std::find(connection->pinned_.begin(), connection->pinned_.end(), CertificateFingerprint(leaf)) !=
            connection->pinned_.end();
    if (pinned)
        return 1;
    // Keeps the first failure, which is the one reported even if later checks fail too.
    if (connection->verifyResult_ == X509_V_OK)
        connection->verifyResult_ = error;
    // In the looking mode the handshake goes on despite the failure, so the certificate can be
    // shown while verifyResult_ still records the refusal.
    return connection->lookOnly_ ? 1 : 0;
}

AuthTlsConnection::~AuthTlsConnection()
{
    if (ssl_) {
        // The session is shut down before it is freed; the socket is closed last because the SSL
        // still uses it.
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (ctx_)
        SSL_CTX_free(ctx_);
    if (peer_)
        X509_free(peer_);
    if (socket_ >= 0)
        TcpClose(socket_);
}

bool AuthTlsConnection::Open(const AUTH_SERVER& server, TlsPeerCheck check, std::string& error)
{
    lookOnly_ = check == TlsPeerCheck::LookOnly;
    verifyResult_ = X509_V_OK;
    NetStartup();
    socket_ = TcpConnect(server.address.c_str(), static_cast<uint32_t>(server.port));
    if (socket_ < 0) {
        AuthLog(StrPrintf("cannot connect to %s:%d", server.address.c_str(), server.port));
        error = LoadStr(S_ONLINE_CONNECT_FAILED);
        return false;
    }
    // The socket is made non-blocking so that Handshake can bound each step with WaitForTls and
    // keep to kAuthV2TimeoutMs.
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        error = LoadStr(S_ONLINE_CONNECT_FAILED);
        return false;
    }
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, AuthTlsVerifyCallback);
    SSL_CTX_set_default_verify_paths(ctx_);
    if (!server.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, server.caFile.c_str(), nullptr) == 1) {
            // A pinned server certificate is a trust anchor of its own, whoever issued it.
            X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx_), X509_V_FLAG_PARTIAL_CHAIN);
            pinned_ = FileCertificateFingerprints(server.caFile);
        } else {
            // A file that cannot be loaded is only logged. The system store still applies, and no
            // fingerprints are pinned.
            AuthLog("cannot load the certificate file \"" + server.caFile + "\": " + OpenSslErrors());
        }
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, socket_) != 1) {
        error = LoadStr(S_ONLINE_CONNECT_FAILED);
        return false;
    }
    // This is how AuthTlsVerifyCallback finds this connection.
    SSL_set_app_data(ssl_, this);
    ExpectServerName(ssl_, server.address);
    return Handshake(server, error);
}

bool AuthTlsConnection::Handshake(const AUTH_SERVER& server, std::string& error)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int result = SSL_connect(ssl_);
        if (result == 1)
            return true;
        // WaitForTls fails only on a real error. Otherwise the handshake is retried until the
        // time-out.
        if (ElapsedMs(start) <= kAuthV2TimeoutMs && WaitForTls(ssl_, socket_, result, 100))
            continue;
        // A certificate failure is reported before any queued OpenSSL errors, because it is the
        // cause the operator can act on.
        std::string reason = verifyResult_ != X509_V_OK ? X509_verify_cert_error_string(verifyResult_)
                                                        : OpenSslErrors();
        if (reason.empty())
            reason = ElapsedMs(start) > kAuthV2TimeoutMs ? "handshake timed out" : "handshake failed";
        AuthLog(StrPrintf("TLS connection to %s:%d failed: %s", server.address.c_str(), server.port,
                          reason.c_str()));
        // The operator gets the certificate refusal line when verification failed, and "连接服务器失败"
        // for every other handshake failure.
        error = verifyResult_ != X509_V_OK ? RefusalText() : LoadStr(S_ONLINE_CONNECT_FAILED);
        return false;
    }
}

// The checks run in order: a date failure is reported first, then a peer that differs from every
// pinned certificate, and otherwise the certificate is untrusted.
std::string AuthTlsConnection::RefusalText() const
{
    const std::string reason = X509_verify_cert_error_string(verifyResult_);
    if (IsOutsideValidity(verifyResult_))
        return StrPrintf(LoadStr(S_ONLINE_CERT_DATES_FMT), reason.c_str());
    if (!pinned_.empty() && peer_) {
        const std::string fingerprint = CertificateFingerprint(peer_);
        if (std::find(pinned_.begin(), pinned_.end(), fingerprint) == pinned_.end())
            return StrPrintf(LoadStr(S_ONLINE_CERT_CHANGED_FMT), fingerprint.c_str());
    }
    return StrPrintf(LoadStr(S_ONLINE_CERT_UNTRUSTED_FMT), reason.c_str());
}
