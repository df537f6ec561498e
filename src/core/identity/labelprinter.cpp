/*
 * Talks to the label-printing program over a local socket: each call opens a connection, sends a
 * header of kind and length followed by the payload converted to the code page, and waits for one
 * 32-bit answer. The readiness probe and the print request differ only in the payload's first
 * byte.
 */
#include "identity/labelprinter.h"

#include "common/codepage.h"
#include "common/toolhome.h"
#include "common/uniquefd.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kExchangeTimeoutMs = 5000;

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; a partial send
        // continues from where it stopped.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        // Each chunk waits up to 5 s, so an answer arriving in pieces can take longer in total.
        if (poll(&p, 1, kExchangeTimeoutMs) <= 0)
            return false;
        ssize_t n = recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void PutU32(std::string& out, uint32_t value)
{
    // Least significant byte first: 12 becomes 0C 00 00 00.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string LabelPrinterSocketPath()
{
    return ToolHomeFile("TfrmMainFormLabelPrint");
}

uint32_t LabelPrinterExchange(const std::string& text)
{
    // The label program reads the terminal's block as the terminal keeps it: in the code page.
    const std::string payload = CodePageFileText(text);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = LabelPrinterSocketPath();
    // sun_path must hold the path and its NUL; a longer path counts as no printer.
    if (path.size() >= sizeof address.sun_path)
        return 0;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0 || connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 0;
    std::string request;
    PutU32(request, kLabelDataKind);
    PutU32(request, static_cast<uint32_t>(payload.size()));
    request += payload;
    uint8_t answer[4];
    if (!SendAll(fd.Get(), request.data(), request.size()) || !ReceiveAll(fd.Get(), answer, sizeof answer))
        return 0;
    return uint32_t(answer[0]) | uint32_t(answer[1]) << 8 | uint32_t(answer[2]) << 16 | uint32_t(answer[3]) << 24;
}

bool LabelPrinterReady()
{
    return LabelPrinterExchange(std::string(1, '\0')) != 0;
}

bool PrintIdentityLabel(const std::string& block)
{
    return LabelPrinterExchange(std::string(1, '\1') + block) != 0;
}
