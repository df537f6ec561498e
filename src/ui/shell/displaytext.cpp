/*
 * Turns the core's byte strings into Qt text by choosing UTF-8 or the code page, and passes local
 * paths through the file system's own name encoding.
 */
#include "ui/shell/displaytext.h"

#include "common/codepage.h"

#include <QFile>

QString DisplayText(const std::string& bytes)
{
    return Utf8(IsUtf8Text(bytes) ? bytes : CodePageToUtf8(bytes));
}

QString CodePageText(const std::string& bytes)
{
    return Utf8(CodePageToUtf8(bytes));
}

std::string LocalPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString FromLocalPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}
