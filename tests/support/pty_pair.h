#pragma once
// PtyPair: a pseudo-terminal standing in for a serial device. The slave side (SlavePath(), or
// a symbolic link to it made with MakeLink) is the "port" the code under test opens; the test
// plays the far end through the master, which is raw (no echo, no translation) and
// non-blocking. The destructor closes the master and removes a link it made.
//
//   PtyPair pty;
//   ASSERT_TRUE(pty.Ok());
//   int32_t h = SerialOpenDevice(pty.SlavePath().c_str(), 115200);
//   pty.Write("hello");                        // the port receives "hello"
//   std::string got = pty.Read(3, 1000);       // what the port sent, up to 3 bytes
#include <cstddef>
#include <string>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0; }
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Creates a symbolic link at linkPath to the slave (as the simulator does); false on error.
    bool MakeLink(const std::string& linkPath);
    // Removes the link made by MakeLink (the device "goes away" for port discovery).
    void RemoveLink();
    // Closes the master: the slave side hangs up, as when an adapter is unplugged.
    void CloseMaster();

    // Writes all bytes to the master, waiting while the pty is full; false on error.
    bool Write(const std::string& bytes);
    // Reads from the master until count bytes came or timeoutMs passed; returns what came.
    std::string Read(size_t count, int timeoutMs);

private:
    int master_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};
