/*
 * Maps Windows code page numbers to iconv encoding names and decodes text in the selected page
 * into UTF-8. CodePageDecoder keeps one open iconv handle together with the number it was opened
 * for. Select must succeed before AppendUtf8 uses iconv; until then AppendUtf8 reads every byte as
 * Latin-1.
 */
#include "office/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace {

// iconv_open returns this value when it cannot open a converter.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

bool AllAscii(std::string_view bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string CodePageName(unsigned codePage)
{
    switch (codePage) {
    case 367: return "ASCII";
    case 936: return "GB18030";
    case 950: return "BIG5-HKSCS";
    case 1200: return "UTF-16LE";
    case 10000: case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
    }
}

CodePageDecoder::~CodePageDecoder()
{
    if (converter_)
        iconv_close(static_cast<iconv_t>(converter_));
}

bool CodePageDecoder::Select(unsigned codePage)
{
    // Selecting the page that is already open keeps the handle instead of reopening it.
    if (converter_ && codePage == codePage_)
        return true;
    iconv_t cd = iconv_open("UTF-8", CodePageName(codePage).c_str());
    if (cd == kNoConverter)
        return false;
    // The old converter is closed only after the new one has opened, so a failed Select leaves the
    // previous page in use.
    if (converter_)
        iconv_close(static_cast<iconv_t>(converter_));
    converter_ = cd;
    codePage_ = codePage;
    return true;
}

void CodePageDecoder::AppendUtf8(std::string_view bytes, std::string& utf8)
{
    // Pure ASCII reads the same in every code page iconv is asked for here, so it skips iconv.
    if (!converter_ || AllAscii(bytes)) {
        if (converter_) {
            utf8.append(bytes);
            return;
        }
        for (char c : bytes)  // no converter: Latin-1
            if (static_cast<unsigned char>(c) < 0x80) {
                utf8.push_back(c);
            } else {
                // Each byte above 0x7F is the code point of the same value, written as two bytes:
                // 0xE9 becomes 0xC3 0xA9.
                utf8.push_back(static_cast<char>(0xC0 | static_cast<unsigned char>(c) >> 6));
                utf8.push_back(static_cast<char>(0x80 | (static_cast<unsigned char>(c) & 0x3F)));
            }
        return;
    }
    iconv_t cd = static_cast<iconv_t>(converter_);
    // Resets the shift state so that nothing left over from an earlier call changes this decode.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t start = utf8.size();
    // For 10 input bytes this reserves 48 bytes past the existing text; the unused tail is trimmed
    // at the end.
    utf8.resize(start + bytes.size() * 4 + 8);  // at most 4 UTF-8 bytes per input byte
    char* out = utf8.data() + start;
    size_t outLeft = utf8.size() - start;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG || outLeft < 3)
            break;  // cannot happen with four bytes per input byte
        // An invalid byte: one replacement character, then go on after it. A character cut
        // off by the end of the text: one replacement character for what is left of it.
        *out++ = '\xEF';
        *out++ = '\xBF';
        *out++ = '\xBD';
        outLeft -= 3;
        // EINVAL means the input ended inside a character, so there is nothing after it to resume
        // from.
        if (errno == EINVAL)
            break;
        // EILSEQ: one invalid byte is skipped and the shift state is reset before decoding
        // resumes.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Cuts the string back to the bytes iconv and the replacement characters actually wrote.
    utf8.resize(static_cast<size_t>(out - utf8.data()));
}
