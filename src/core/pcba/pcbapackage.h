#pragma once
// Packages coming from a board under test. Before the board is in its text mode it answers
// with frames of the link; afterwards it sends lines "key:value\r\n". Both arrive through one
// receive buffer, and each call takes the first package at its front.
#include "link/commlink.h"

#include <cstdint>
#include <optional>
#include <string>

struct PCBA_PACKAGE {
    std::string key;     // "PCBA_F0" for a framed answer to 0xF0, else the text before ":"
    std::string value;
    // Set when the board refused a frame (empty negative frame): its sequence number, which the
    // link must adopt before ending the conversation with 0xFA.
    std::optional<uint16_t> negativeSequence;
};

constexpr size_t kPcbaReadChunk = 1024;
constexpr size_t kPcbaBufferLimit = 1024;

// Takes the first package from the front of buffer. A framed answer is taken once the whole
// frame is there (a partial frame waits for the rest); a text line is taken up to its "\r\n",
// and a line without ":" is dropped and the next one tried. False when no whole package is
// buffered yet.
bool TakePcbaPackage(std::string& buffer, PCBA_PACKAGE& package);

enum class PcbaReadResult { Package, Timeout, ReadError, Stopped };

// Reads packages from a board's port through the link's transport.
class PcbaPackageReader {
public:
    // Returns a buffered package at once; otherwise reads until one arrives, timeoutMs passes,
    // the port fails or stop is raised. On anything but Package, error holds the text for it
    // ("COM3 Timeout[500ms]."). More than kPcbaBufferLimit bytes without a package (an
    // oversized line, noise) are thrown away.
    PcbaReadResult Read(COMM_LINK& link, PCBA_PACKAGE& package, std::string& error,
                        const StopFlag& stop, int timeoutMs = 500);
    void Clear() { buffer_.clear(); }

private:
    std::string buffer_;
};

// The name shown for a link's port in texts: "COMn", or the device path it was opened by.
std::string PcbaPortLabel(const COMM_LINK& link);
