/*
 * Moves long texts to and from the terminal in Base64 chunks carried by CmdTextCommand. Upload
 * slices the text into chunks sized from the pack size and sends each with its offset, marking the
 * last one. Download asks for chunks from the current offset, copies each decoded answer into a
 * buffer of the announced size, and stops at the final mark.
 */
#include "commands/texttransfer.h"

#include "commands/base64.h"
#include "commands/commandcore.h"
#include "commands/textcommands.h"
#include "commands/xmltext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint8_t kCodeUploadText = 0xB1;
constexpr uint8_t kCodeDownloadText = 0xB4;
constexpr uint32_t kPackOverhead = 100;

// A decimal offset of an answer; false unless the text is all digits and fits 32 bits.
bool ParseOffset(const std::string& text, uint32_t& value)
{
    // Requiring digits only means strtoull never meets a sign, a blank or an empty text. errno and
    // the range check then catch values past 32 bits, such as 4294967296.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

std::string UploadChunkText(int mark, uint32_t offset, const std::string& base64)
{
    return "<pack_mark>" + std::to_string(mark) + "</pack_mark><offset>" + std::to_string(offset) +
           "</offset><data>" + base64 + "</data>";
}

} // namespace

uint32_t UploadChunkSize(uint32_t packSize)
{
    // With the default 7985, (7985 - 100) / 4 = 1971, and times 3 gives 5913 bytes, whose Base64
    // is 7884 characters. Pack sizes up to 103 give 0, those of 100 and below through the early
    // return.
    if (packSize == 0 || packSize > kUploadPackSizeDefault)
        packSize = kUploadPackSizeDefault;
    if (packSize <= kPackOverhead)
        return 0;
    return (packSize - kPackOverhead) / 4 * 3;
}

int32_t CmdUploadText(COMM_LINK* link, const std::string& text, uint32_t packSize,
                      uint32_t timeoutMs)
{
    if (text.empty())
        return -1;
    const uint32_t chunk = UploadChunkSize(packSize);
    if (chunk == 0)
        return CMD_FAILED;
    // A 12000-byte text with 5913-byte chunks goes out at offsets 0, 5913 and 11826; the last
    // chunk carries 174 bytes and mark 1.
    for (size_t offset = 0; offset < text.size(); offset += chunk) {
        const bool last = text.size() - offset <= chunk;
        const size_t n = last ? text.size() - offset : chunk;
        const std::string base64 =
            Base64Encode(reinterpret_cast<const uint8_t*>(text.data()) + offset, n);
        std::string answer;
        int32_t result = CmdTextCommand(link, kCodeUploadText,
                                        UploadChunkText(last ? 1 : 0, static_cast<uint32_t>(offset), base64),
                                        answer, timeoutMs);
        if (result != CMD_OK)
            return result;
    }
    return CMD_OK;
}

int32_t CmdDownloadText(COMM_LINK* link, uint32_t totalSize, std::string& text, uint32_t timeoutMs)
{
    if (totalSize > kMaxAnnouncedTextSize)
        return CMD_BAD_ANSWER;
    std::vector<char> buffer;
    try {
        // The one extra zero byte keeps the buffer NUL-terminated even when all totalSize bytes
        // arrive, and parts never written stay zero.
        buffer.assign(static_cast<size_t>(totalSize) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return CMD_FAILED;
    }
    uint32_t offset = 0;
    // -1 is what remains when the loop ends without a final mark, including a totalSize of 0 that
    // asks for nothing.
    int32_t result = -1;
    while (offset < totalSize) {
        const std::string request = "<offset>" + std::to_string(offset) + "</offset><pack_size>" +
                                    std::to_string(kDownloadPackSize) + "</pack_size>";
        std::string answer;
        result = CmdTextCommand(link, kCodeDownloadText, request, answer, timeoutMs);
        if (result != CMD_OK)
            break;
        result = -1;
        const std::string mark = XmlGetValue(answer, "pack_mark");
        const std::string data = XmlGetValue(answer, "data");
        uint32_t answerOffset = 0;
        std::vector<uint8_t> decoded;
        if (mark.size() != 1 || data.empty() || !ParseOffset(XmlGetValue(answer, "offset"), answerOffset) ||
            !Base64Decode(data, decoded)) {
            result = CMD_BAD_ANSWER;
            break;
        }
        // Each answer must move forward and stay inside the announced size, or the loop could
        // write past the text or never end.
        const uint64_t end = static_cast<uint64_t>(answerOffset) + decoded.size();
        // An answer may restart before the current offset as long as it ends past it: at offset
        // 8000, 1500 bytes from 7000 end at 8500 and are taken.
        if (end > totalSize || end <= offset) {
            result = CMD_BAD_ANSWER;
            break;
        }
        std::memcpy(buffer.data() + answerOffset, decoded.data(), decoded.size());
        offset = static_cast<uint32_t>(end);
        if (mark == "1") {
            result = CMD_OK;
            break;
        }
    }
    // The text is read up to the first NUL, so after a failure it holds what arrived before it,
    // and bytes past an embedded NUL are dropped.
    text = buffer.data();
    return result;
}
