/*
 * Sends a first-generation card-setting block to the card and returns the card's answer as the
 * output. The block is the SHA-1 of the data, then the data's length in two bytes, then the data
 * itself. CardWriteBlock sends up to 230 bytes of the block, collects the continuation answers and
 * appends the part of the block the answer does not cover. CardWriteCommand takes one use off a
 * counted card after a success.
 */
#include "auth/cardwrite.h"

#include "auth/cardapdu.h"
#include "common/strings.h"

#include <openssl/sha.h>

#include <algorithm>

namespace {

using enum StringId;

constexpr size_t kFirstChunk = 230;
constexpr size_t kPrefix = 26;
// An answer longer than this is followed by a continuation command.
constexpr size_t kLongAnswer = 254;

bool AppendField(std::vector<uint8_t>& data, const std::string& field)
{
    // The length is stored in one byte, so fields over 255 bytes fail.
    if (field.size() > 255)
        return false;
    data.push_back(static_cast<uint8_t>(field.size()));
    data.insert(data.end(), field.begin(), field.end());
    return true;
}

std::string CardFailureText(LONG rc, uint16_t sw)
{
    // 69 86 only counts when the transmission itself succeeded.
    if (rc == SCARD_S_SUCCESS && sw == 0x6986)
        return LoadStr(S_NO_ACCESS_RIGHTS);
    return LoadStr(S_CARD_ABNORMAL);
}

} // namespace

bool BuildCardSettingBlock(const CARD_WRITE_FIELDS& fields, std::vector<uint8_t>& block)
{
    std::vector<uint8_t> data(fields.random.begin(), fields.random.end());
    if (!AppendField(data, fields.model) || !AppendField(data, fields.serial) ||
        !AppendField(data, fields.mac1) || !AppendField(data, fields.bmac))
        return false;
    data.push_back(fields.setCid);
    if (!AppendField(data, fields.custom) || !AppendField(data, fields.mac2))
        return false;
    block.assign(SHA_DIGEST_LENGTH, 0);
    SHA1(data.data(), data.size(), block.data());
    // The length is big-endian: 300 data bytes give 01 2C.
    block.push_back(static_cast<uint8_t>(data.size() >> 8));
    block.push_back(static_cast<uint8_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    return true;
}

bool CardWriteBlock(AuthCard& card, const std::vector<uint8_t>& block, std::vector<uint8_t>& output,
                    size_t capacity, std::string& error)
{
    output.clear();
    const size_t j = block.size();
    // Checking this before sending keeps the final output, appended tail included, within
    // capacity.
    if (j + kPrefix > capacity) {
        error = LoadStr(S_CARD_BUFFER_ERROR);
        return false;
    }
    CARD_ANSWER answer;
    LONG rc = CardTransmit(card.reader, ApduCardWrite(block.data(), std::min(j, kFirstChunk)), answer);
    for (uint8_t k = 1;; ++k) {
        if (rc != SCARD_S_SUCCESS || answer.sw != kSwSuccess) {
            error = CardFailureText(rc, answer.sw);
            return false;
        }
        if (output.size() + answer.data.size() > capacity) {
            error = LoadStr(S_CARD_BUFFER_ERROR);
            return false;
        }
        output.insert(output.end(), answer.data.begin(), answer.data.end());
        // An answer of 255 bytes or more asks for the next part. k wraps to 0 after 255, which
        // ends the loop after 255 continuations.
        if (answer.data.size() <= kLongAnswer || k == 0)
            break;
        rc = CardTransmit(card.reader, ApduCardWriteContinue(k), answer);
    }
    const size_t q = output.size();
    if (q < kPrefix) {
        error = LoadStr(S_CARD_DATA_ERROR);
        return false;
    }
    // Past the 26-byte prefix, the answer is taken to cover the first q - 26 block bytes, and the
    // rest is copied from the block. Example: with j 300 and q 250, block bytes 224 to 299 are
    // appended, 326 bytes in all.
    if (q - kPrefix < j)
        output.insert(output.end(), block.begin() + static_cast<long>(q - kPrefix), block.end());
    return true;
}

bool CardWriteCommand(AuthCard& card, AuthOwner& owner, const CARD_WRITE_FIELDS& fields,
                      std::vector<uint8_t>& output, size_t capacity, std::string& error)
{
    std::lock_guard<std::recursive_mutex> hold(card.Lock());
    std::vector<uint8_t> block;
    if (!BuildCardSettingBlock(fields, block)) {
        error = LoadStr(S_CARD_BUFFER_ERROR);
        return false;
    }
    if (!CardWriteBlock(card, block, output, capacity, error))
        return false;
    // A counted card loses one use per successful write, and the owner is given the new count.
    if (card.info.counted) {
        card.info.remaining -= 1;
        owner.CardUsesChanged(card.info);
    }
    return true;
}
