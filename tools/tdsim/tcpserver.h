#pragma once
// The terminal behind a TCP listener: one connection at a time, each a new conversation;
// after a close the next connection is accepted.
#include "linepacer.h"
#include "simoptions.h"
#include "simsession.h"

#include <string>

class TcpServer {
public:
    TcpServer(const SIM_OPTIONS& options, SimTerminal& terminal, SimSession& session,
              LinePacer& pacer, SimTranscript& transcript);
    ~TcpServer();

    bool Open(std::string& error);
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    // Serves until a stop is requested. Returns the exit status.
    int Run();

private:
    void Serve(int socket, const std::string& peer);

    const SIM_OPTIONS& options_;
    SimTerminal& terminal_;
    SimSession& session_;
    LinePacer& pacer_;
    SimTranscript& transcript_;
    int listener_ = -1;
    std::string host_;
    uint16_t port_ = 0;
};
