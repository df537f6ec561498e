/*
 * Base64 for MES signatures through OpenSSL's EVP block functions. Decoding first normalises the
 * text with CleanSignatureText, then trims the padding bytes that OpenSSL includes in its count.
 */
#include "mes/mesbase64.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

bool IsAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

// Removes CR and LF; checks that only alphabet characters and up to two trailing "=" remain.
bool CleanSignatureText(const std::string& text, std::string& clean, size_t& padding)
{
    clean.clear();
    padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
        } else if (!IsAlphabet(c) || padding > 0) {
            return false;
        }
        clean += c;
    }
    return padding <= 2 && clean.size() % 4 == 0;
}

} // namespace

std::string MesBase64Encode(const unsigned char* data, size_t length)
{
    // The buffer holds 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock
    // writes: 5 bytes take 4*2+1 = 9, of which 8 are kept.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                  static_cast<int>(length));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

bool MesBase64DecodeSignature(const std::string& text, std::vector<unsigned char>& out)
{
    std::string clean;
    size_t padding = 0;
    out.clear();
    if (!CleanSignatureText(text, clean, padding))
        return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so the real length subtracts it:
    // "QUI=" gives 4/4*3-1 = 2 bytes.
    const size_t decodedLength = clean.size() / 4 * 3 - padding;
    if (decodedLength > kMesSignatureMaxBytes)
        return false;
    out.resize(clean.size() / 4 * 3 + 1);
    int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (written < 0 || static_cast<size_t>(written) < decodedLength)
        return false;
    out.resize(decodedLength);
    return true;
}
