/*
 * Formats text with printf rules and converts between bytes and hexadecimal text, plus ASCII-only
 * checks, trimming and case folding on string_view input. HexToBytes builds on IsHexText and
 * HexValue, and the trimming and comparison routines share IsWhite and UpperAscii, so none of them
 * depends on the locale.
 */
#include "common/textutil.h"

#include <cstdarg>
#include <cstdio>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string StrPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // With a null buffer vsnprintf only measures. It needs its own copy because reading a va_list
    // uses it up, and args is needed again below.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        // The extra byte holds vsnprintf's terminating null, which the second resize drops: "%d"
        // with 42 measures 2 and writes "42\0" into 3 bytes, leaving size 2. A length of zero or
        // an error gives "".
        result.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return result;
}

std::string BytesToHex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x3A becomes '3' then 'A'.
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

std::string BytesToHex(const std::vector<uint8_t>& data)
{
    return BytesToHex(data.data(), data.size());
}

bool IsHexText(std::string_view text)
{
    // Odd lengths are refused because every byte takes two digits.
    if (text.size() % 2 != 0)
        return false;
    for (char c : text)
        if (HexValue(c) < 0)
            return false;
    return true;
}

bool HexToBytes(std::string_view text, uint8_t* buffer, size_t bufferSize, size_t* written)
{
    if (!IsHexText(text) || bufferSize < text.size() / 2)
        return false;
    for (size_t i = 0; i < text.size() / 2; ++i)
        buffer[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
    if (written)
        *written = text.size() / 2;
    return true;
}

bool HexToBytes(std::string_view text, std::vector<uint8_t>& out)
{
    // Sized from the text, the buffer passes the size check for any valid text, and out changes
    // only on success.
    std::vector<uint8_t> bytes(text.size() / 2);
    if (!HexToBytes(text, bytes.data(), bytes.size()))
        return false;
    out = std::move(bytes);
    return true;
}

bool IsDecimalText(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string RemoveBlanks(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n')
            result.push_back(c);
    return result;
}

std::string TrimBlanks(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size() && IsWhite(text[begin]))
        ++begin;
    // A text of nothing but white space leaves nothing to trim on the right and gives "".
    return TrimRightBlanks(text.substr(begin));
}

std::string TrimRightBlanks(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && IsWhite(text[end - 1]))
        --end;
    return std::string(text.substr(0, end));
}

std::string ToUpperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = UpperAscii(c);
    return result;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}
