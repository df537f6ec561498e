#pragma once
// Test harness for the MES client: RSA keys made once per test program run with the openssl
// command, and the Python MES server (mes_server.py) run as a child process on 127.0.0.1.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Runs a program with an argument vector (no shell), output discarded; returns its exit status
// (-1 when it could not be started or was killed).
int RunProgram(const std::vector<std::string>& args);

// Two RSA-2048 key pairs: the tool's (signs requests) and the server's (signs answers).
struct MesTestKeys {
    std::string toolPrivate;    // PEM private key
    std::string toolPublic;     // PEM SubjectPublicKeyInfo
    std::string serverPrivate;
    std::string serverPublic;
};

// Keys generated on first use and kept (in a temporary directory removed at exit) for the run.
const MesTestKeys& TestKeys();

class MesServerProcess {
public:
    // args: extra options of mes_server.py, such as {"--mode", "getToken=silent"}.
    explicit MesServerProcess(const std::vector<std::string>& args);
    ~MesServerProcess();
    MesServerProcess(const MesServerProcess&) = delete;
    MesServerProcess& operator=(const MesServerProcess&) = delete;

    bool Started() const { return port_ != 0; }
    const std::string& Error() const { return error_; }
    unsigned Port() const { return port_; }

    // Replaces the answer modes ({"checkData", "error"} ...) and the getData result (JSON text,
    // sent in its own member order; "null": the default) and forgets the requests logged so far.
    bool Configure(const std::map<std::string, std::string>& modes,
                   const std::string& retObjJson = "null");

    // The requests received since start or the last Configure, oldest first.
    std::vector<nlohmann::json> Requests() const;

    void Stop();

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    unsigned port_ = 0;
    std::string error_;
    std::string workDir_;
    std::string logPath_;
};
