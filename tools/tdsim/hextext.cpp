/*
 * Formats bytes as hexadecimal text for the transcript. Each byte becomes two digits, high nibble
 * first, so 0xA5 gives "A5". The SHA-1 helper hashes through OpenSSL's EVP_Digest and formats the
 * digest the same way in lower case, returning an empty string when hashing fails.
 */
#include "hextext.h"

#include <openssl/evp.h>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

} // namespace

std::string TranscriptHex(const uint8_t* data, size_t length)
{
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string TranscriptByte(uint8_t value)
{
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

std::string TranscriptSha1(const uint8_t* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha1(), nullptr) != 1)
        return {};
    std::string text(size * 2, '0');
    for (unsigned i = 0; i < size; ++i) {
        text[2 * i] = kLowerDigits[digest[i] >> 4];
        text[2 * i + 1] = kLowerDigits[digest[i] & 0x0F];
    }
    return text;
}
