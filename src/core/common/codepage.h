#pragma once
// The code page spoken with the outside: terminals, barcode devices, template files, package
// records, side files and the CSV files other programs open. Inside the program every text is
// UTF-8; at those boundaries text is converted here, and nowhere else.
//
// The peers were made for Chinese Windows systems (GBK), so the default is GB18030, a superset
// of GBK that also carries every other character. "[Options] CodePage=UTF-8" in the settings
// file switches every boundary to UTF-8 for sites whose devices speak it.
//
// Outgoing text that the code page cannot carry is refused, naming the field and the
// character; it is never sent as "?". Limits stated for the peers count bytes in the code page,
// and a text is never cut inside a character.
#include <optional>
#include <string>
#include <string_view>

enum class CodePage { Gb18030, Utf8 };

// The code page chosen in the settings file: "UTF-8" (or "UTF8", any letter case) gives UTF-8,
// anything else GB18030.
CodePage ActiveCodePage();
// "GB18030" or "UTF-8".
const char* CodePageName(CodePage page);

// UTF-8 text in the code page. False when a character cannot be written in it (an invalid
// UTF-8 byte counts as such a character); *badOffset is then the position of that character
// in utf8.
bool ToCodePage(std::string_view utf8, CodePage page, std::string& bytes, size_t* badOffset = nullptr);

// As ToCodePage, with the refusal as an error text naming the field and the character.
bool EncodeField(std::string_view field, std::string_view utf8, std::string& bytes, std::string& error,
                 CodePage page = ActiveCodePage());

// As EncodeField, into an encoding named as iconv names it (a file's own encoding).
bool EncodeFieldAs(std::string_view field, std::string_view utf8, const char* encoding, std::string& bytes,
                   std::string& error);

// The refusal text for the character at offset of utf8.
std::string CodePageRefusal(std::string_view field, std::string_view utf8, size_t offset, CodePage page);

// The character at offset of utf8 as shown in messages: "“中” (U+4E2D)", or "byte 0xFF" when
// the bytes there are not UTF-8.
std::string DescribeCharacterAt(std::string_view utf8, size_t offset);

// Bytes of the code page as UTF-8; nothing when they are not valid in it.
std::optional<std::string> FromCodePage(std::string_view bytes, CodePage page);

// Bytes received or stored in the code page, shown as UTF-8: decoded with the code page, else
// with the other one (texts made under the other setting), else valid UTF-8 runs are kept and
// every other byte is written as \xNN.
std::string CodePageToUtf8(std::string_view bytes, CodePage page = ActiveCodePage());

// UTF-8 text for a file other programs read (CSV logs, import lists): in the code page, with
// bytes that are not UTF-8 passed through as they are (they came in the code page already).
std::string CodePageFileText(std::string_view utf8, CodePage page = ActiveCodePage());

// The number of bytes utf8 takes in the code page (an unconvertible byte counts as one).
size_t CodePageLength(std::string_view utf8, CodePage page = ActiveCodePage());

// The longest start of utf8, in whole characters, whose code-page form has at most maxBytes.
std::string CutToCodePageBytes(std::string_view utf8, size_t maxBytes, CodePage page = ActiveCodePage());

// The text of a file written by people or other programs (parameter files, customer.txt and
// the other side files): UTF-8 when it starts with a UTF-8 byte-order mark (dropped) or is
// valid UTF-8, else GB18030. Nothing when it is neither.
std::optional<std::string> DecodeFileBytes(std::string_view bytes);

// Conversion between two encodings named as iconv names them ("UTF-8", "GB18030"); nothing on
// an invalid or incomplete sequence. For files whose own encoding is known.
std::optional<std::string> ConvertEncoding(std::string_view bytes, const char* to, const char* from);

// Valid UTF-8: no stray continuation bytes, overlong forms, surrogates or values past U+10FFFF.
bool IsUtf8Text(std::string_view text);
