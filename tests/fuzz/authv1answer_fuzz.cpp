// Answers of the first-generation authorisation server (03 text 02), received in pieces as the
// exchange receives them: noise before the 03 is dropped, and the message taken is the text
// between the first 03 and the next 02.
#include "auth/authframing.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::string received, content;
    bool complete = false;
    for (size_t offset = 0; offset < size && !complete; offset += 5) {
        received.append(all, offset, 5);
        const size_t start = received.find('\x03');
        received.erase(0, start == std::string::npos ? received.size() : start);
        complete = TakeAuthMessageV1(received, content);
    }
    if (complete && (content.find('\x02') != std::string::npos || all.find("\x03" + content + "\x02") == std::string::npos))
        std::abort();
    return 0;
}
