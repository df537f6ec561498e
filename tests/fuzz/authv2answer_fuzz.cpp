// Answers of the second-generation authorisation server (four digits announcing the length,
// then the text), received in pieces: an answer is taken only when exactly the announced text
// is there.
#include "auth/authframing.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::string received, content;
    for (size_t offset = 0; offset < size; offset += 7) {
        received.append(all, offset, 7);
        const AnnouncedMessage state = TakeAuthMessageV2(received, content);
        if (state == AnnouncedMessage::Malformed)
            break;
        if (state == AnnouncedMessage::Complete) {
            if (std::to_string(content.size()).size() > 4 ||
                std::stoul(received.substr(0, 4)) != content.size() || received.substr(4) != content)
                std::abort();
            break;
        }
    }
    return 0;
}
