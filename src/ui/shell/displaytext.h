#pragma once
// Conversions between the byte strings of the core and the texts and paths of the windows.
#include "common/strings.h"

#include <QString>

#include <string>

// A text that may be the program's own UTF-8 or bytes in the code page (card fields, device
// lines): UTF-8 when it is valid UTF-8, else read with the code page.
QString DisplayText(const std::string& bytes);

// Bytes known to be in the code page (names stored in packages, file names on the terminal).
QString CodePageText(const std::string& bytes);

// A UTF-8 text of the core (messages, formatted lines).
inline QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A named text of the string table.
inline QString Str(StringId id)
{
    return QString::fromUtf8(LoadStr(id));
}

// Local file paths: the file system's own bytes, so that no name is altered on the way.
std::string LocalPath(const QString& path);
QString FromLocalPath(const std::string& path);
