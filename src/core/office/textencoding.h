#pragma once
// Encodings met in text files from Chinese Windows systems: UTF-8 (with or without a
// byte-order mark) and GB18030 (the superset of GBK and GB2312).
#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view text);

// UTF-8 to code points; invalid bytes stand for themselves.
std::u32string Utf8CodePoints(std::string_view utf8);

// GB18030 bytes as UTF-8; false when the bytes are not valid GB18030.
bool Gb18030ToUtf8(std::string_view text, std::string& utf8);

// Decodes a file's text: a UTF-8 byte-order mark is dropped; valid UTF-8 is kept; anything
// else is read as GB18030. False when it is neither.
bool DecodeFileText(std::string_view bytes, std::string& utf8);
