/*
 * Builds BIFF8 record bytes. Body appends little-endian fields by chaining, Utf16 and EncodeChars
 * turn UTF-8 text into the narrow or wide character form a string stores, ShortString and
 * LongString add the count and flag byte in front, and AppendRecord adds the 4-byte header.
 */
#include "office/biffrecords.h"
#include "office/textencoding.h"

#include <cstring>

namespace biff {

Body& Body::U8(unsigned v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}

Body& Body::U16(unsigned v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Body& Body::U32(uint32_t v)
{
    return U16(v & 0xFFFF).U16(v >> 16);
}

Body& Body::F64(double v)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // The low 32 bits go first, so the double's 8 bytes land in little-endian order.
    return U32(static_cast<uint32_t>(bits)).U32(static_cast<uint32_t>(bits >> 32));
}

Body& Body::Raw(const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

std::u16string Utf16(const std::string& utf8)
{
    std::u16string out;
    for (char32_t code : Utf8CodePoints(utf8)) {
        if (code > 0xFFFF) {
            // Example: U+1F600 leaves 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

UNICODE_CHARS EncodeWideChars(const std::u16string& text)
{
    UNICODE_CHARS chars;
    chars.wide = true;
    chars.bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        chars.bytes.push_back(static_cast<uint8_t>(unit));
        chars.bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return chars;
}

UNICODE_CHARS EncodeChars(const std::u16string& text)
{
    for (char16_t unit : text) {
        if (unit >= 0x100)
            return EncodeWideChars(text);
    }
    UNICODE_CHARS chars;
    // Every unit is below 0x100 here, so narrowing each one to a single byte loses nothing.
    chars.bytes.assign(text.begin(), text.end());
    return chars;
}

Bytes ShortString(const std::u16string& text)
{
    UNICODE_CHARS chars = EncodeChars(text);
    Body body;
    // The count is in UTF-16 units, not bytes, so wide text stores twice as many bytes as it
    // counts.
    body.U8(static_cast<unsigned>(text.size())).U8(chars.wide ? 1 : 0).Raw(chars.bytes);
    return body.bytes;
}

Bytes LongString(const std::u16string& text)
{
    UNICODE_CHARS chars = EncodeChars(text);
    Body body;
    body.U16(static_cast<unsigned>(text.size())).U8(chars.wide ? 1 : 0).Raw(chars.bytes);
    return body.bytes;
}

void AppendRecord(Bytes& stream, uint16_t id, const Bytes& body)
{
    Body header;
    // The length field is the body size, written as 16 bits.
    header.U16(id).U16(static_cast<unsigned>(body.size()));
    stream.insert(stream.end(), header.bytes.begin(), header.bytes.end());
    stream.insert(stream.end(), body.begin(), body.end());
}

} // namespace biff
