#pragma once
// The TLS connection to the second-generation authorisation server. The server's certificate
// must verify against the system store plus the file named by CAFile, with the server's
// address or name in it; a certificate that is itself in the CAFile file (pinned by
// "tdtool --trust-auth-server") is accepted whatever names it carries. There is no mode that
// sends anything over an unverified connection: the looking mode only completes the handshake
// so that the certificate can be shown to the operator.
#include "auth/authserver.h"

#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

enum class TlsPeerCheck { Verify, LookOnly };

class AuthTlsConnection {
public:
    AuthTlsConnection() = default;
    ~AuthTlsConnection();
    AuthTlsConnection(const AuthTlsConnection&) = delete;
    AuthTlsConnection& operator=(const AuthTlsConnection&) = delete;

    // Connects and completes the handshake within the exchange time-out. False with error set:
    // "连接服务器失败" when the server cannot be reached, or one line saying why its
    // certificate is refused and which command fixes it.
    bool Open(const AUTH_SERVER& server, TlsPeerCheck check, std::string& error);

    SSL* Ssl() const { return ssl_; }
    int Socket() const { return socket_; }
    // The server's certificate as received (null before a handshake got that far).
    X509* PeerCertificate() const { return peer_; }
    // The certificate check's outcome (X509_V_OK, or the first failure; in the looking mode the
    // failure the check would have refused the server for).
    long VerifyResult() const { return verifyResult_; }
    // One line saying why the certificate is refused and which command fixes it (for a
    // VerifyResult other than X509_V_OK).
    std::string RefusalText() const;

private:
    bool Handshake(const AUTH_SERVER& server, std::string& error);

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int socket_ = -1;
    X509* peer_ = nullptr;
    long verifyResult_ = 0;
    bool lookOnly_ = false;
    std::vector<std::string> pinned_;

    friend int AuthTlsVerifyCallback(int ok, struct x509_store_ctx_st* store);
};

// Waits for the socket as OpenSSL asks after result (read or write) for at most timeoutMs;
// false when OpenSSL asks for neither.
bool WaitForTls(SSL* ssl, int fd, int result, int timeoutMs);
