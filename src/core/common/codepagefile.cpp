/*
 * Converts UTF-8 text with CodePageFileText and appends it in binary mode; a failed open, short
 * write or failed close all yield false.
 */
#include "common/codepagefile.h"

#include "common/codepage.h"

#include <cstdio>

bool AppendCodePageText(const std::string& path, const std::string& text)
{
    const std::string bytes = CodePageFileText(text);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
