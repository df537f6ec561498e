/*
 * Reads the terminal's configuration block with command 0xFB and takes key=value items out of it.
 * CmdReadConfig copies the answer data after code and status into the caller's buffer.
 * ReadConfigPairs reads into a 4096-byte block, converts it with TextFromPeer and hands it to
 * ParseConfigPairs, which fills the map. ConfigValue searches a raw block for one key. Both
 * walkers split the block at NUL bytes through ForEachItem.
 */
#include "commands/configinfo.h"

#include "commands/answercheck.h"
#include "commands/commandcore.h"
#include "commands/peertext.h"
#include "common/strings.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr uint8_t kCodeReadConfig = 0xFB;
constexpr size_t kPairFieldSize = 256;
const char kExceptionData[] = "exception data";
const char kNotAvailable[] = "N/A";

// Calls visit(item, itemLength) for each item; every NUL ends one, and bytes after the last NUL
// form a final item. Stops early when visit returns false.
template <typename Visit>
bool ForEachItem(const uint8_t* data, uint32_t length, Visit visit)
{
    uint32_t pos = 0;
    while (pos < length) {
        const void* nul = std::memchr(data + pos, 0, length - pos);
        // For "a=1\0b=2" (7 bytes), the first item is 0..3 and pos becomes 4. The second item ends
        // at the block end, and pos becomes 8, which ends the loop. Two NULs in a row give an item
        // of length 0.
        const uint32_t end = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - data) : length;
        if (!visit(reinterpret_cast<const char*>(data + pos), end - pos))
            return false;
        pos = end + 1;
    }
    return true;
}

} // namespace

int32_t CmdReadConfig(COMM_LINK* link, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs)
{
    const uint8_t request[1] = {kCodeReadConfig};
    std::vector<uint8_t> answer(kConfigAnswerCapacity);
    uint32_t answerLength = kConfigAnswerCapacity;
    int32_t result = CmdExchange(link, request, sizeof request, answer.data(), &answerLength,
                                 timeoutMs, false, nullptr);
    if (result != CMD_OK)
        return result;
    if (!AnswerHasCode(answer.data(), answerLength, kCodeReadConfig))
        return CMD_BAD_ANSWER;
    // AnswerHasCode has already required at least 2 bytes, so this cannot underflow.
    const uint32_t dataLength = answerLength - 2;
    // A block larger than the caller's capacity fails and leaves the buffer unwritten.
    if (dataLength > *length)
        return CMD_FAILED;
    std::memcpy(buffer, answer.data() + 2, dataLength);
    *length = dataLength;
    return CMD_OK;
}

bool ParseConfigPairs(const uint8_t* data, uint32_t length, S_GET_TERMINAL& request)
{
    return ForEachItem(data, length, [&](const char* item, uint32_t itemLength) {
        const std::string text(item, itemLength);
        char key[kPairFieldSize] = {};
        char value[kPairFieldSize] = {};
        // The count falls below 1 only when no key is read, for example for an empty item or "=5".
        // "name" without "=" gives a count of 1 and is kept with an empty value. "k=a b" keeps
        // only "a".
        if (std::sscanf(text.c_str(), "%255[^=]=%255s", key, value) < 1) {
            request.errorText = kExceptionData;
            return false;
        }
        // emplace does not replace an existing key.
        request.values.emplace(key, value);   // the first occurrence of a key wins
        return true;
    });
}

bool ReadConfigPairs(S_GET_TERMINAL& request)
{
    request.values.clear();
    request.errorText.clear();
    std::vector<uint8_t> block(kConfigAnswerCapacity);
    uint32_t length = kConfigAnswerCapacity;
    if (CmdReadConfig(request.link, block.data(), &length, kReadConfigPairsTimeoutMs) != CMD_OK) {
        request.errorText =
            std::string(LoadStr(StringId::S_GET_TERMINAL_INFO)) + LoadStr(StringId::S_FAILED);
        return false;
    }
    // The terminal's texts are in the code page; the pairs are read as text.
    const std::string text = TextFromPeer(std::string(reinterpret_cast<const char*>(block.data()), length));
    // Parsing works on the converted text, so item lengths are those after TextFromPeer.
    return ParseConfigPairs(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), request);
}

std::string ConfigValue(const uint8_t* data, uint32_t length, const std::string& key)
{
    std::string found = kNotAvailable;
    const std::string prefix = key + "=";
    ForEachItem(data, length, [&](const char* item, uint32_t itemLength) {
        // The prefix is compared without letter case, so key "SN" matches the item "sn=123".
        if (itemLength < prefix.size() || strncasecmp(item, prefix.c_str(), prefix.size()) != 0)
            return true;
        if (itemLength > prefix.size())
            found.assign(item + prefix.size(), itemLength - prefix.size());
        // The walk stops at the first matching item even when its value is empty, so later items
        // with the same key are never consulted.
        return false;
    });
    return found;
}
