// Frames and terminal answers. The input is the byte stream a terminal sends: frames are taken
// off it as the link does. Each frame's data, and the input itself, go through the parsers of
// the answers (machine information, directory listing, configuration block, template names).
// A frame built around the input must come back through the link unchanged.
#include "commands/barcodecommands.h"
#include "commands/configinfo.h"
#include "commands/directory.h"
#include "commands/infocommands.h"
#include "link/commlink.h"
#include "link/framecodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct STREAM {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};
STREAM g_stream;

uint8_t Receive(int32_t, uint8_t* buffer, uint32_t* n)
{
    const size_t left = g_stream.size - g_stream.offset;
    if (left == 0) {
        *n = 0;
        return LINK_TIMEOUT;
    }
    const size_t take = std::min<size_t>({left, size_t{*n}, size_t{7}});
    std::memcpy(buffer, g_stream.data + g_stream.offset, take);
    g_stream.offset += take;
    *n = static_cast<uint32_t>(take);
    return LINK_OK;
}

uint8_t Send(int32_t, const uint8_t*, uint32_t)
{
    return LINK_OK;
}

void Wait(int32_t, int) {}

COMM_LINK StreamLink(const uint8_t* data, size_t size)
{
    g_stream = {data, size, 0};
    COMM_LINK link{};
    link.kind = LINK_KIND_TCP;
    link.handle = 1;
    link.receive = Receive;
    link.send = Send;
    link.wait = Wait;
    return link;
}

void ParseAnswers(const uint8_t* data, uint32_t length)
{
    MACHINE_INFO info;
    ParseMachineInfo(data, length, info);
    std::vector<FILE_ITEM> entries;
    ParseDirectoryEntries(data, length, entries, 1000);
    S_GET_TERMINAL request;
    ParseConfigPairs(data, length, request);
    ConfigValue(data, length, "sn");
    SplitTemplateNames(std::string(reinterpret_cast<const char*>(data), length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    ParseAnswers(data, static_cast<uint32_t>(size));

    COMM_LINK link = StreamLink(data, size);
    for (int frames = 0; frames < 64 && g_stream.offset < g_stream.size; ++frames) {
        std::vector<uint8_t> buffer(4096);
        uint32_t length = static_cast<uint32_t>(buffer.size());
        const uint8_t code = LinkReceiveFrame(&link, buffer.data(), &length, 1);
        if (code == LINK_OK)
            ParseAnswers(buffer.data(), length);
        else if (code == LINK_TIMEOUT)
            break;
    }

    if (size > 0 && size <= 4096) {
        const std::vector<uint8_t> frame = BuildFrame(7, kFrameTypeRequest, data, static_cast<uint32_t>(size));
        COMM_LINK echo = StreamLink(frame.data(), frame.size());
        std::vector<uint8_t> buffer(4096);
        uint32_t length = static_cast<uint32_t>(buffer.size());
        // Every byte is there at once, so the generous time-out costs nothing; a short one could
        // run out on a busy machine between two reads.
        const uint8_t code = LinkReceiveFrame(&echo, buffer.data(), &length, 1000);
        if (code != LINK_OK || length != size || std::memcmp(buffer.data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
