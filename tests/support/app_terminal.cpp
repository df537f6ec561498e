/*
 * Sends and receives framed request/response exchanges over the pty master. Send wraps the text in
 * REQUEST tags, frames it with AppCommFrame and writes it. Receive feeds short pty reads into a
 * scanner until a whole frame comes out or the deadline passes. Exchange runs the two in turn.
 */
#include "support/app_terminal.h"

#include "appdata/appcommframe.h"

#include <chrono>

bool AppTerminal::Send(const std::string& inner)
{
    return pty_.Write(AppCommFrame("<REQUEST>" + inner + "</REQUEST>"));
}

std::string AppTerminal::Receive(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    AppCommFrameScanner scanner;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each read takes at most scanner.FreeSpace() bytes and waits 20 ms, so the deadline is
        // checked often.
        const std::string bytes = pty_.Read(scanner.FreeSpace(), 20);
        scanner.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!bytes.empty() && scanner.TakeFrame(text))
            return text;
    }
    return {};
}

std::string AppTerminal::Exchange(const std::string& inner, int timeoutMs)
{
    if (!Send(inner))
        return {};
    return Receive(timeoutMs);
}
