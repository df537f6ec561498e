#pragma once
// BoardProcess: runs the simulated PCBA board (pcbasim) as a child process for a test. The
// board's pty slave is Path(); its transcript (one event per line, see tools/pcbasim) is read
// with Transcript() / WaitFor(). The destructor stops the board and removes its files.
#include <sys/types.h>

#include <string>
#include <vector>

class BoardProcess {
public:
    explicit BoardProcess(const std::vector<std::string>& args);
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    bool Started() const { return !path_.empty(); }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

    std::vector<std::string> Transcript() const;
    // Waits until the transcript holds the event; true when it came within timeoutMs.
    bool WaitFor(const std::string& event, int timeoutMs) const;
    // How often an event occurs in the transcript.
    size_t Count(const std::string& event) const;

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string path_;
    std::string error_;
};
