/*
 * Wraps QMessageBox and QFileDialog for the program's windows. The boxes take their captions from
 * the string table and return the button pressed. The file dialogs accept filters written as
 * alternating description and pattern fields separated by '|', and turn them into Qt name filters.
 * Every file dialog is built by MakeDialog, owned by a unique_ptr and run modally, and an empty
 * result means the dialog was cancelled. ExceptionBoxText formats a caught exception's demangled
 * type and its message for a box.
 */
#include "ui/shell/messageboxes.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

#include "ui/shell/displaytext.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

namespace {

int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // The box runs modally, and exec returns the QMessageBox::StandardButton that closed it.
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setObjectName("MessageBox");
    box.setDefaultButton(defaultButton);
    return box.exec();
}

QStringList FilterEntries(const QString& filter)
{
    // The parts pair up as a description followed by its patterns. For example, "Packages
    // (*.pkg)|*.pkg;*.bin|All files|*.*" gives "Packages (*.pkg *.bin)" and "All files (*)". A
    // trailing unpaired part is ignored, and an empty filter gives no entries.
    QStringList parts = filter.split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QString patterns = parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ');
        // "*.*" becomes "*" so every file matches, including names without a dot.
        patterns.replace("*.*", "*");
        // Qt reads the patterns from the parentheses of the description.
        if (description.contains('('))
            description = description.left(description.indexOf('(')).trimmed();
        entries << QString("%1 (%2)").arg(description, patterns);
    }
    return entries;
}

QFileDialog* MakeDialog(QWidget* parent, const QString& filter, const QString& title,
                        int filterIndex)
{
    auto* dialog = new QFileDialog(parent, title);
    // The unique_ptr in each caller deletes the dialog, so Qt must not also delete it on close.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    QStringList entries = FilterEntries(filter);
    dialog->setNameFilters(entries);
    // filterIndex counts from 1. A value of 0, or one past the last entry, keeps Qt's default
    // choice.
    if (filterIndex >= 1 && filterIndex <= entries.size())
        dialog->selectNameFilter(entries[filterIndex - 1]);
    return dialog;
}

} // namespace

void InformationBox(QWidget* parent, const QString& text)
{
    ShowBox(parent, QMessageBox::Information, Str(StringId::S_INFORMATION), text, QMessageBox::Ok,
            QMessageBox::Ok);
}

void ErrorBox(QWidget* parent, const QString& text)
{
    ShowBox(parent, QMessageBox::Critical, Str(StringId::S_ERROR), text, QMessageBox::Ok,
            QMessageBox::Ok);
}

bool QuestionBox(QWidget* parent, const QString& text, bool noIsDefault)
{
    // Yes gives true. noIsDefault only decides which button Enter presses.
    return ShowBox(parent, QMessageBox::Question, Str(StringId::S_INFORMATION), text,
                   QMessageBox::Yes | QMessageBox::No,
                   noIsDefault ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

void CaptionedBox(QWidget* parent, const QString& caption, const QString& text)
{
    ShowBox(parent, QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

QString QtFileFilter(const QString& filter)
{
    // Qt's single-string filter format separates entries with ";;".
    return FilterEntries(filter).join(";;");
}

QString OpenFileDialog(QWidget* parent, const QString& filter, const QString& title,
                       int filterIndex, const QString& initialPath)
{
    std::unique_ptr<QFileDialog> dialog(MakeDialog(parent, filter, title, filterIndex));
    dialog->setObjectName("OpenFileDialog");
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!initialPath.isEmpty())
        dialog->selectFile(initialPath);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().first();
}

QStringList OpenFilesDialog(QWidget* parent, const QString& filter, const QString& title,
                            int filterIndex)
{
    std::unique_ptr<QFileDialog> dialog(MakeDialog(parent, filter, title, filterIndex));
    dialog->setObjectName("OpenFilesDialog");
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (dialog->exec() != QDialog::Accepted)
        return {};
    return dialog->selectedFiles();
}

QString SaveFileDialog(QWidget* parent, const QString& filter, const QString& defaultExtension,
                       const QString& title, const QString& initialName)
{
    std::unique_ptr<QFileDialog> dialog(MakeDialog(parent, filter, title, 1));
    dialog->setObjectName("SaveFileDialog");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(defaultExtension);
    if (!initialName.isEmpty())
        dialog->selectFile(initialName);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    QString chosen = dialog->selectedFiles().first();
    // A name chosen in a folder that does not exist is treated like a cancel and gives an empty
    // string.
    if (!QFileInfo(chosen).absoluteDir().exists())
        return {};
    return chosen;
}

QString ChooseFolderDialog(QWidget* parent, const QString& startFolder)
{
    // A start folder that does not exist is replaced by an empty one, which leaves the starting
    // place to Qt.
    QString start = QDir(startFolder).exists() ? startFolder : QString();
    QString folder = QFileDialog::getExistingDirectory(parent, QString(), start);
    if (folder.isEmpty())
        return {};
    // The result always ends in '/', so callers can append a file name directly, and a cancel
    // gives an empty string.
    return folder.endsWith('/') ? folder : folder + '/';
}

QString ExceptionBoxText(const std::type_info* type, const char* message)
{
    QString typeName = QStringLiteral("unknown");
    if (type) {
        // __cxa_demangle allocates the readable name with malloc, hence std::free as the deleter.
        // When demangling fails (status not 0), the raw type name is shown instead, and a null
        // type shows "unknown".
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                    std::free);
        typeName = QString::fromUtf8(status == 0 && name ? name.get() : type->name());
    }
    return QString("Exception caught: \r\ntype: [%1]\r\nmessage: [%2]").arg(typeName, QString::fromUtf8(message));
}
