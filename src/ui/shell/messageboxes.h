#pragma once
// The program's message boxes and file dialogs.
//
// Boxes: information (caption "信息"), error (caption "错误") and yes/no questions (caption
// "信息"), all modal to their parent. File-dialog filters are written as the program has
// always written them, "Description|pattern|Description|pattern" (for instance
// "Download Package(*.pkg)|*.pkg"); "*.*" stands for every file.
#include <QString>
#include <QStringList>

#include <typeinfo>

class QWidget;

void InformationBox(QWidget* parent, const QString& text);
void ErrorBox(QWidget* parent, const QString& text);
// True only for Yes. noIsDefault makes No the default button.
bool QuestionBox(QWidget* parent, const QString& text, bool noIsDefault);
// An information box with a caption of its own.
void CaptionedBox(QWidget* parent, const QString& caption, const QString& text);

// "A(*.a)|*.a|All Files|*.*" in the form of Qt's file dialogs.
QString QtFileFilter(const QString& filter);

// One existing file; empty when cancelled. filterIndex counts from 1.
QString OpenFileDialog(QWidget* parent, const QString& filter, const QString& title,
                       int filterIndex, const QString& initialPath);
// Several existing files; empty when cancelled.
QStringList OpenFilesDialog(QWidget* parent, const QString& filter, const QString& title,
                            int filterIndex);
// A file to write (in an existing folder); empty when cancelled. defaultExtension without dot.
QString SaveFileDialog(QWidget* parent, const QString& filter, const QString& defaultExtension,
                       const QString& title, const QString& initialName);
// A folder ending with "/", or empty when cancelled. A start folder that does not exist is
// ignored.
QString ChooseFolderDialog(QWidget* parent, const QString& startFolder);

// The text of the box for an exception that reached the event loop: its type by its
// source-code name ("std::runtime_error"; "unknown" when type is null) and its message.
QString ExceptionBoxText(const std::type_info* type, const char* message);
inline QString ExceptionBoxText(const std::type_info& type, const char* message)
{
    return ExceptionBoxText(&type, message);
}
