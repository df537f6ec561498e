#include "commands/base64.h"

#include <openssl/evp.h>

#include <climits>

namespace {

bool IsBase64Symbol(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Number of padding characters, or -1 when the text is not well-formed Base64. OpenSSL's block
// decoder is lenient (it skips surrounding white space and accepts "=" anywhere), so the form is
// checked here first.
int PaddingOf(const std::string& text)
{
    if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(INT_MAX))
        return -1;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (size_t i = 0; i + padding < text.size(); ++i) {
        if (!IsBase64Symbol(text[i]))
            return -1;
    }
    return static_cast<int>(padding);
}

} // namespace

std::string Base64Encode(const uint8_t* data, size_t length)
{
    if (length == 0 || length > static_cast<size_t>(INT_MAX) / 4 * 3)
        return {};
    std::string out(4 * ((length + 2) / 3) + 1, '\0');   // the encoder adds a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                        static_cast<int>(length));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    const int padding = PaddingOf(text);
    if (padding < 0)
        return false;
    if (text.empty())
        return true;
    out.resize(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < padding) {
        out.clear();
        return false;
    }
    // The block decoder counts the padding as zero bytes; they are not data.
    out.resize(static_cast<size_t>(decoded - padding));
    return true;
}

bool Base64DecodeLines(const std::string& text, std::vector<uint8_t>& out)
{
    std::string joined;
    joined.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            joined.push_back(c);
    return Base64Decode(joined, out);
}
