/*
 * Detects, decodes and encodes parameter-file text as UTF-8 or GB18030, and counts UTF-8
 * characters. Detection tries UTF-8 before GB18030, and every GB18030 conversion goes through
 * ConvertEncoding.
 */
#include "params/paramencoding.h"

#include "common/codepage.h"

namespace {

std::optional<std::string> Convert(std::string_view bytes, const char* to, const char* from)
{
    return ConvertEncoding(bytes, to, from);
}

} // namespace

TextEncoding DetectTextEncoding(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return TextEncoding::Utf8;
    // Trial conversion: only whether it succeeds matters, and the converted text is dropped.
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
    // Counts each byte that is not a continuation byte (10xxxxxx), so "é" as C3 A9 counts 1.
    for (char c : utf8)
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}
