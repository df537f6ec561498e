/*
 * Thin wrappers that turn the optional results of the common encoding helpers into a bool plus an
 * output string, which is assigned only on success. There is also a decoder from UTF-8 to code
 * points that never fails.
 */
#include "office/textencoding.h"

#include "common/codepage.h"

bool IsValidUtf8(std::string_view text)
{
    return IsUtf8Text(text);
}

bool Gb18030ToUtf8(std::string_view text, std::string& utf8)
{
    auto decoded = ConvertEncoding(text, "UTF-8", "GB18030");
    if (!decoded)
        return false;
    utf8 = std::move(*decoded);
    return true;
}

bool DecodeFileText(std::string_view bytes, std::string& utf8)
{
    auto decoded = DecodeFileBytes(bytes);
    if (!decoded)
        return false;
    utf8 = std::move(*decoded);
    return true;
}

std::u32string Utf8CodePoints(std::string_view utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte alone, and continuation bytes are not checked. A
        // stray byte such as 0x80 counts as one unit and keeps its own value.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (i + length > utf8.size())
            length = 1;
        // Example: C3 A9 gives 0xC3 & 0x1F = 0x03, and then (0x03 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(code);
        i += length;
    }
    return out;
}
