// What a board under test sends: link frames before its text mode, "key:value" lines after.
// Packages are taken off the front of the receive buffer until none is complete; each one taken
// shortens the buffer.
#include "pcba/pcbapackage.h"
#include "pcba/pcbaprotocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::string buffer(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const size_t before = buffer.size();
        PCBA_PACKAGE package;
        if (!TakePcbaPackage(buffer, package))
            break;
        if (buffer.size() >= before)
            std::abort();
        ClassifyPcbaKey(package.key);
        IsPcbaFrameKey(package.key);
    }
    return 0;
}
