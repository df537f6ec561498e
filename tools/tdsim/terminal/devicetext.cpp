/*
 * Converts texts between UTF-8 and the device's GB18030 bytes with iconv, falling back to the
 * unconverted text when a conversion fails.
 */
#include "devicetext.h"

#include "jsontext.h"

#include <iconv.h>

namespace {

// Whole-text iconv conversion; false on any invalid or incomplete sequence.
bool Iconv(const std::string& in, const char* to, const char* from, std::string& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes per input byte covers either direction, plus slack for the final flush.
    out.assign(in.size() * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    // Success also requires all input to be consumed.
    return ok && inLeft == 0;
}

} // namespace

std::string DeviceBytes(const std::string& utf8, bool utf8Device)
{
    std::string bytes;
    if (utf8Device || !Iconv(utf8, "GB18030", "UTF-8", bytes))
        return utf8;
    return bytes;
}

std::string DeviceTextForJson(const std::string& bytes, bool utf8Device)
{
    std::string text;
    if (!utf8Device && Iconv(bytes, "UTF-8", "GB18030", text))
        return text;
    return JsonText(bytes);
}
