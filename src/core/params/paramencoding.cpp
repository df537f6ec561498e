#include "params/paramencoding.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Converts with iconv; nothing on an invalid or incomplete sequence.
std::optional<std::string> Convert(std::string_view bytes, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::string in(bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace

TextEncoding DetectTextEncoding(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return TextEncoding::Utf8;
    if (Convert(bytes, "UTF-8", "GB18030"))
        return TextEncoding::Gb18030;
    return TextEncoding::Unknown;
}

std::optional<std::string> DecodeText(std::string_view bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        if (IsValidUtf8(bytes))
            return std::string(bytes);
        return std::nullopt;
    case TextEncoding::Gb18030:
        return Convert(bytes, "UTF-8", "GB18030");
    case TextEncoding::Unknown:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> EncodeText(std::string_view utf8, TextEncoding encoding)
{
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    switch (encoding) {
    case TextEncoding::Utf8:
        return std::string(utf8);
    case TextEncoding::Gb18030:
        return Convert(utf8, "GB18030", "UTF-8");
    case TextEncoding::Unknown:
        break;
    }
    return std::nullopt;
}

size_t Utf8Length(std::string_view utf8)
{
    size_t count = 0;
    for (char c : utf8)
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}
