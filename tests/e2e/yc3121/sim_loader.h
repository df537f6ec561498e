#pragma once
// SimLoader: the simulated YC3121 boot loader (build/yc3121sim) as a child process on a
// pseudo-terminal. The first line of its output is the port's path; after that it prints one
// line per chip it served. Stop() ends it with SIGTERM; the destructor stops it too.
#include <sys/types.h>

#include <string>
#include <vector>

class SimLoader {
public:
    explicit SimLoader(const std::vector<std::string>& args);
    ~SimLoader();
    SimLoader(const SimLoader&) = delete;
    SimLoader& operator=(const SimLoader&) = delete;

    bool Started() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    // Everything it printed so far.
    std::string Output() const;
    // Polls the output until it holds the text; false after timeoutMs.
    bool WaitFor(const std::string& text, int timeoutMs) const;
    void Stop();

private:
    pid_t pid_ = -1;
    std::string outputPath_;
    std::string path_;
};
