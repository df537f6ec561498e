#pragma once
// AppTerminal: the application on a terminal as the application-key job meets it: it writes framed XML
// requests to the master side of a pty (the job owns the slave as its serial port) and reads
// the framed responses.
#include "support/pty_pair.h"

#include <string>

class AppTerminal {
public:
    explicit AppTerminal(PtyPair& pty) : pty_(pty) {}

    // Sends "<REQUEST>inner</REQUEST>" in a frame.
    bool Send(const std::string& inner);
    // The text of the next checked frame, or empty when none came within timeoutMs.
    std::string Receive(int timeoutMs);
    // Send, then Receive.
    std::string Exchange(const std::string& inner, int timeoutMs = 3000);

private:
    PtyPair& pty_;
};
