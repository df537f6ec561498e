#pragma once
// The two authorisation servers' transports. Their addresses are read from the settings before
// every connection and written back at once, so they appear in the file after the first use.
//
// First generation ("Online Auth"): plain TCP, one message framed by the bytes 03 and 02.
// Second generation ("Online2 Auth"): TLS with the server certificate verified (system store
// plus the file named by CAFile), the text prefixed by its length in four decimal digits.
#include <string>

struct AUTH_SERVER {
    std::string address;
    int port = 0;
    std::string caFile;
};

AUTH_SERVER ReadAuthServerV1();
AUTH_SERVER ReadAuthServerV2();

// Time-outs of the exchanges, from the end of sending.
inline constexpr int kAuthV1TimeoutMs = 10000;
inline constexpr int kAuthV2TimeoutMs = 15000;
// Buffers of the two protocols.
inline constexpr size_t kAuthV1Buffer = 1024;
inline constexpr size_t kAuthV2Buffer = 32768;

// Sends 03 request 02 and receives the next 03 ... 02 message. error gets the text of the
// failure ("连接服务器失败", "网络通讯错误", "网络通讯超时").
bool ExchangeAuthMessageV1(const AUTH_SERVER& server, const std::string& request,
                           std::string& answer, std::string& error);

// Sends "%04d%s" over TLS and receives the answer of the announced length. Errors as above;
// a server certificate that does not verify gives one line saying why and naming the command
// that trusts the server (see authtls.h), the details logged.
bool ExchangeAuthMessageV2(const AUTH_SERVER& server, const std::string& request,
                           std::string& answer, std::string& error);

// The failure texts that mean the server could not be reached or stopped answering (as
// opposed to a refusal by the server or of its certificate).
bool AuthServerUnreachable(const std::string& error);

// The second-generation server accepts TCP connections (within the connect time-out).
bool AuthServerV2Reachable();

// A line on the tool's diagnostic output (standard error). Never given secrets.
void AuthLog(const std::string& line);
