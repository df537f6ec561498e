#pragma once
// Text encodings of parameter files. Files come from Chinese Windows systems (GB18030, the
// system code page there) or from editors that write UTF-8; the program works in UTF-8 and
// writes an edited value back in the encoding of its file.
#include "office/textencoding.h"   // IsValidUtf8

#include <optional>
#include <string>
#include <string_view>

enum class TextEncoding { Utf8, Gb18030, Unknown };

// UTF-8 when the bytes are valid UTF-8 (plain ASCII included), GB18030 when they are valid
// GB18030, Unknown otherwise.
TextEncoding DetectTextEncoding(std::string_view bytes);

// Bytes of the given encoding as UTF-8; nothing when they are not valid in it.
std::optional<std::string> DecodeText(std::string_view bytes, TextEncoding encoding);

// UTF-8 text in the given encoding; nothing when it cannot be expressed there.
std::optional<std::string> EncodeText(std::string_view utf8, TextEncoding encoding);

// Number of characters (code points) of UTF-8 text.
size_t Utf8Length(std::string_view utf8);
