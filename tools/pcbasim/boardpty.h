#pragma once
// The board's end of a pseudo-terminal: the station opens the slave as its serial port, the
// board reads and writes the master. A slave descriptor stays open here so that the station
// closing its port never hangs the master up.
#include <string>

class BoardPty {
public:
    BoardPty() = default;
    ~BoardPty();
    BoardPty(const BoardPty&) = delete;
    BoardPty& operator=(const BoardPty&) = delete;

    // Creates the pty and, when linkPath is not empty, a symbolic link to its slave.
    bool Open(const std::string& linkPath, std::string& error);
    const std::string& SlavePath() const { return slavePath_; }
    // Bytes read within timeoutMs (empty on time-out), appended to into; false on error.
    bool Read(std::string& into, int timeoutMs);
    bool Write(const std::string& bytes);
    // Whether the station set the line to 115200 bit/s (the pty's settings are shared).
    bool LineAt115200() const;
    // Lets the station open the slave again after it closed it (it opens exclusively).
    void ReleaseExclusiveOpen();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};
