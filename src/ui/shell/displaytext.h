#pragma once
// Conversions between the byte strings of the core and the texts and paths of the windows.
#include "common/strings.h"

#include <QString>

#include <string>

// A name as it came from a package or a terminal, for display: UTF-8 when it is valid UTF-8,
// otherwise GB18030 (names made on Chinese Windows systems), otherwise Latin-1.
QString DisplayText(const std::string& bytes);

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
