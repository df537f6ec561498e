// The application-data exchange: received bytes (given in pieces) are collected and framed as
// the port delivers them, and each frame's text is split into command and body.
#include "appdata/appcomm.h"
#include "appdata/appcommframe.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    AppCommFrameScanner scanner;
    size_t offset = 0;
    // The first byte sets the piece size, as reads of different lengths would.
    const size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    while (offset < size) {
        const size_t take = std::min({piece, size - offset, scanner.FreeSpace()});
        if (take == 0)
            break;
        scanner.Append(data + offset, take);
        offset += take;
        std::string text;
        while (scanner.TakeFrame(text)) {
            int command = 0;
            std::string body;
            AppCommParseRequest(text, command, body);
            // A frame built from a taken text frames the same text again.
            AppCommFrameScanner again;
            const std::string frame = AppCommFrame(text);
            if (frame.size() <= again.FreeSpace()) {
                again.Append(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
                std::string same;
                if (!again.TakeFrame(same) || same != text)
                    std::abort();
            }
        }
        if (scanner.Buffered() > kAppCommReceiveSize)
            std::abort();
    }
    int command = 0;
    std::string body;
    AppCommParseRequest(std::string(reinterpret_cast<const char*>(data), size), command, body);
    return 0;
}
