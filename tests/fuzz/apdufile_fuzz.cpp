// APDU files of the PC/SC download: every APDU loaded is within the size limit.
#include "pcsc/apdufile.h"

#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    APDU_LIST list;
    ReadApduList(in, list);
    for (const auto& apdu : list)
        if (apdu.empty() || apdu.size() > kMaxApduBytes)
            std::abort();
    return 0;
}
