#pragma once
// The wrapping of the application-data exchange, without any port: a frame is STX (0x02), the
// XML text, ETX (0x03) and a check byte, the XOR of every byte from the STX through the ETX.
// The receiving side collects what the port delivers into a fixed buffer and takes a frame off
// it as the terminal's application sends them.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t kAppCommStx = 0x02;
constexpr uint8_t kAppCommEtx = 0x03;
// A received frame must fit this buffer; a text sent may have at most kAppCommMaxSendText
// characters.
constexpr size_t kAppCommReceiveSize = 2048;
constexpr size_t kAppCommMaxSendText = 8193;

// STX, text, ETX and the check byte.
std::string AppCommFrame(const std::string& text);

// Collects received bytes and finds frames in them.
//
// The check byte is taken to be the last byte buffered, and the frame's first ETX must stand
// right before it, so a frame is recognised only when it ends the bytes received so far: trailing bytes make the
// check fail and the frame is dropped.
// After a failed check the frame's STX is discarded and the search goes on from the next STX.
// Bytes before an STX are discarded; a buffer filled without a usable ETX loses its STX.
class AppCommFrameScanner {
public:
    // Room left in the buffer.
    size_t FreeSpace() const { return kAppCommReceiveSize - count_; }
    // Appends up to FreeSpace() bytes (the rest is ignored).
    void Append(const uint8_t* data, size_t length);
    // True with the frame's text when the buffered bytes end with a complete, checked frame.
    bool TakeFrame(std::string& text);
    size_t Buffered() const { return count_; }

private:
    // Moves the first STX to the front; false (buffer emptied) when there is none.
    bool AlignOnStx();
    void DropFront(size_t n);

    uint8_t buffer_[kAppCommReceiveSize];
    size_t count_ = 0;
};
