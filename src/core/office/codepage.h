#pragma once
// Text in a Windows code page (BIFF5 workbooks store theirs in the one their CODEPAGE record
// names) turned into UTF-8 through iconv. One converter is opened per code page and reused.
#include <cstdint>
#include <string>
#include <string_view>

class CodePageDecoder {
public:
    CodePageDecoder() = default;
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    // Chooses the code page by its Windows number (936, 1252, …); false for one iconv lacks.
    bool Select(unsigned codePage);
    // Appends the bytes as UTF-8. ASCII passes through; a byte that cannot be decoded becomes
    // U+FFFD and the rest is still decoded.
    void AppendUtf8(std::string_view bytes, std::string& utf8);

private:
    void* converter_ = nullptr;  // iconv_t
    unsigned codePage_ = 0;
};

// iconv's name for a Windows code page number ("CP936" is read as GB18030, its superset).
std::string CodePageName(unsigned codePage);
