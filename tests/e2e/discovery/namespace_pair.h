#pragma once
// Two network namespaces joined by a veth pair, made and removed by the test, so that
// discovery broadcasts never reach the machine's own networks:
//
//   namespace A  <ifA 10.213.7.1/24> ==veth== <ifB 10.213.7.2/24 (+ .3, .4)>  namespace B
//
// Code runs inside a namespace in a forked child (NamespaceChild); the child reports to the
// parent through a pipe, one line per item.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs a program with an argument vector (no shell). Exit status, or -1 when it could not
// run; output gets its standard output and error.
int RunProgram(const std::vector<std::string>& args, std::string& output);

class NamespacePair {
public:
    NamespacePair() = default;
    ~NamespacePair() { Destroy(); }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // Creates both namespaces and the veth pair; false with the reason in error.
    bool Create(std::string& error);
    void Destroy();

    std::string nsA, nsB;   // namespace names (unique per process)
    std::string ifA, ifB;   // veth ends inside A and B
    static constexpr const char* kAddressA = "10.213.7.1";
    static constexpr const char* kAddressB = "10.213.7.2";
    static constexpr const char* kAddressB2 = "10.213.7.3";
    static constexpr const char* kAddressB3 = "10.213.7.4";

private:
    bool Ip(const std::vector<std::string>& args, std::string& error);
    bool created_ = false;
};

// A forked child that enters a namespace and runs body(writeFd). The child ends with
// _exit(0) after body returns; it never enters a namespace other than the one named.
class NamespaceChild {
public:
    NamespaceChild() = default;
    ~NamespaceChild();
    NamespaceChild(const NamespaceChild&) = delete;
    NamespaceChild& operator=(const NamespaceChild&) = delete;

    bool Start(const std::string& ns, std::function<void(int writeFd)> body);
    // Reads until a line equal to `line` arrives (true) or timeoutMs passes (false).
    bool WaitForLine(const std::string& line, int timeoutMs);
    // SIGTERM, then everything the child still writes until it ends; returns its exit status.
    int Stop(int timeoutMs = 5000);
    // Waits for the child to end by itself; exit status, or -1 after timeoutMs (then killed).
    int Wait(int timeoutMs);
    // Every line the child wrote so far.
    std::vector<std::string> Lines() const;

private:
    bool ReadSome(int timeoutMs);
    pid_t pid_ = -1;
    int readFd_ = -1;
    std::string text_;
};

// Writes one line to the parent (the child side of the pipe).
void WriteLine(int fd, const std::string& line);
