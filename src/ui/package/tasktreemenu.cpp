/*
 * Builds the task tree's context menu and runs each command against the TaskTree and TaskTreeView
 * given in the Context. Each command reads the tree's selected node when it runs, checks the
 * node's kind, asks the operator through a dialog where needed, and then calls the tree, which
 * reports the change to the view. UpdateItems runs on every aboutToShow, so the enabled and
 * checked states follow the current selection. A file is exported through CopyReplacing, which
 * writes through a QSaveFile.
 */
#include "ui/package/tasktreemenu.h"

#include "common/textutil.h"
#include "ui/package/appdirdlg.h"
#include "ui/package/selectuserdirdlg.h"
#include "ui/package/tasktreeview.h"
#include "ui/package/txtfileeditdlg.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/messageboxes.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using enum StringId;

namespace {

// Copies source over target; an existing target is replaced only once the copy is complete.
bool CopyReplacing(const QString& source, const QString& target)
{
    // When source and target name the same file, nothing is copied and the result is whether that
    // file exists.
    if (QFileInfo(source) == QFileInfo(target))
        return QFileInfo::exists(source);
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        // The file is read in 64 KiB blocks. An empty block before the end counts as a read error,
        // and any failure cancels the save file so the existing target stays as it was.
        QByteArray block = in.read(1 << 16);
        if (block.isEmpty() || out.write(block) != block.size()) {
            out.cancelWriting();
            return false;
        }
    }
    // commit moves the finished copy into place, and only then is the target replaced.
    return out.commit();
}

} // namespace

// Suffixes are compared without regard to case, so "NOTES.TXT" qualifies. A null node is not
// editable.
bool IsEditableTaskNode(const TASK_NODE* node)
{
    if (!node)
        return false;
    const std::string& name = node->data.name;
    switch (node->data.kind) {
    case NODE_DESKTOP_FILE:
        return true;
    case NODE_OTHER_FILE:
        return EndsWithNoCase(name, ".txt") || EndsWithNoCase(name, ".ini") ||
               EndsWithNoCase(name, ".xml");
    case NODE_CONFIG_FILE:
        return EndsWithNoCase(name, ".hwcfg");
    default:
        return false;
    }
}

TaskTreeMenu::TaskTreeMenu(Context context, QWidget* parent)
    : QMenu(parent), context_(std::move(context))
{
    setObjectName("PopupMenu1");
    AddItem("N1", S_ADD_USER_DIR, &TaskTreeMenu::AddUserDirectory);
    AddItem("N4", S_ADD_APP_DIR, &TaskTreeMenu::AddAppDirectory);
    AddItem("N2", S_ADD_FILE, &TaskTreeMenu::AddFiles);
    AddItem("N3", S_REMOVE, &TaskTreeMenu::RemoveNode);
    AddItem("N8", S_RENAME, &TaskTreeMenu::RenameNode);
    addSeparator();
    // The two clear-data items act as a checked pair for user directories. Both start hidden, and
    // UpdateItems sets their enabled and checked state from the selected node's clearData.
    mnuClearData_ = addAction(Str(S_CLEAR_ALL_DATA), this, [this] { SetClearData(true); });
    mnuClearData_->setObjectName("mnuClearData");
    mnuNoClearData_ = addAction(Str(S_NO_CLEAR_DATA), this, [this] { SetClearData(false); });
    mnuNoClearData_->setObjectName("mnuNoClearData");
    for (QAction* action : {mnuClearData_, mnuNoClearData_}) {
        action->setCheckable(true);
        action->setVisible(false);
    }
    mnuEditFile_ = AddItem("mnuEditFile", S_EDIT_FILE, &TaskTreeMenu::EditFile);
    n5_ = AddItem("N5", S_EXPORT_FILE_MENU, &TaskTreeMenu::ExportFile);
    connect(this, &QMenu::aboutToShow, this, &TaskTreeMenu::UpdateItems);
}

QAction* TaskTreeMenu::AddItem(const char* name, StringId text, void (TaskTreeMenu::*handler)())
{
    QAction* action = addAction(Str(text), this, handler);
    action->setObjectName(name);
    return action;
}

TASK_NODE* TaskTreeMenu::Selected() const
{
    return context_.tree->Selected();
}

bool TaskTreeMenu::StillInTree(const TASK_NODE* node) const
{
    // ItemOf only looks the pointer up in the view's map, so a node the tree has since removed can
    // be tested without being dereferenced.
    return node && context_.view->ItemOf(node) != nullptr;
}

QWidget* TaskTreeMenu::Window() const
{
    return parentWidget() ? parentWidget()->window() : nullptr;
}

void TaskTreeMenu::UpdateItems()
{
    TASK_NODE* node = Selected();
    const bool userDirectory = node && IsUserDirectoryKind(node->data.kind);
    mnuClearData_->setEnabled(userDirectory);
    mnuNoClearData_->setEnabled(userDirectory);
    mnuClearData_->setChecked(userDirectory && node->data.clearData != 0);
    mnuNoClearData_->setChecked(userDirectory && node->data.clearData == 0);
    mnuEditFile_->setEnabled(IsEditableTaskNode(node));
    n5_->setEnabled(node && !node->data.path.empty());
}

void TaskTreeMenu::RaiseOpenEditor()
{
    if (editor_) {
        editor_->raise();
        editor_->activateWindow();
    }
}

void TaskTreeMenu::AddUserDirectory()
{
    PackageUi& ui = context_.tree->Ui();
    // No value means the terminal-information view shows no user space, and the operator is told
    // to read it first. An empty list ends the command silently.
    std::optional<QStringList> directories = context_.terminalUserDirectories();
    if (!directories) {
        ui.ShowInformation(LoadStr(S_READ_POS_INFO_FIRST));
        return;
    }
    if (directories->isEmpty())
        return;
    TfrmSelectUserDirDlg dialog(Window(), *directories);
    if (dialog.exec() != QDialog::Accepted)
        return;
    bool ok = false;
    // The directory number is read from the chosen text after its first four characters. If that
    // remainder reads "3", the tree is asked for kind NODE_USER_DIRECTORY_FIRST + 3.
    int number = dialog.Chosen().mid(4).toInt(&ok);
    TASK_NODE* directory =
        ok ? context_.tree->EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST + number, 0) : nullptr;
    // A text that is not a number and a directory the tree refuses both end in the error box.
    // After a failed parse the number shown is 0, which is what QString::toInt returns on failure.
    if (!directory) {
        ui.ShowError(StrPrintf(LoadStr(S_INVALID_USER_DIR_FMT), number));
        return;
    }
    context_.tree->Select(directory);
}

void TaskTreeMenu::AddAppDirectory()
{
    TASK_NODE* target = Selected();
    // A library, desktop or fonts folder stands for the user directory that holds it, so the new
    // directory goes there instead.
    if (target && (target->data.kind == NODE_LIB_FOLDER || target->data.kind == NODE_DESKTOP_FOLDER ||
                   target->data.kind == NODE_FONTS_FOLDER))
        target = UserDirectoryOf(target);
    if (!target || (target->data.kind != NODE_APP_DIRECTORY && !IsUserDirectoryKind(target->data.kind))) {
        context_.tree->Ui().ShowInformation(LoadStr(S_PLS_SELECT_DIR));
        return;
    }
    QString name;
    // The dialog reopens with the last name typed until that name is unique among the target's
    // children or the operator cancels.
    for (;;) {
        TfrmAppDirDlg dialog(Window(), Str(S_ADD_APP_DIR), name);
        if (dialog.exec() != QDialog::Accepted)
            return;
        name = dialog.Name();
        if (!TaskTree::FindChildByName(target, name.toStdString()))
            break;
        context_.tree->Ui().ShowInformation(LoadStr(S_DIR_OR_FILE_EXISTS));
    }
    context_.tree->AddTaskNode(target, NODE_APP_DIRECTORY, 0, "", name.toStdString(), 0);
}

void TaskTreeMenu::AddFiles()
{
    TASK_NODE* selected = Selected();
    // The parent is kept because adding a file named like the selected one can replace it, which
    // leaves selected pointing at a removed node.
    TASK_NODE* selectedParent = selected ? selected->Parent() : nullptr;
    QStringList files = OpenFilesDialog(Window(), Str(S_ADD_FILE_FILTER), Str(S_SELECT_FILE), 7);
    for (const QString& file : files) {
        // A file that replaced the selected file (same name) took its place in the same parent.
        if (selected && !StillInTree(selected))
            selected = StillInTree(selectedParent) ? selectedParent : nullptr;
        context_.tree->AddFileToTree(selected, LocalPath(file));
    }
}

void TaskTreeMenu::RemoveNode()
{
    context_.tree->RemoveNodeByOperator(Selected());
}

void TaskTreeMenu::RenameNode()
{
    TASK_NODE* node = Selected();
    // Fixed nodes of the tree frame cannot be renamed. The dialog opens with the current name
    // decoded from its code page.
    if (!node || IsFixedNodeKind(node->data.kind))
        return;
    TfrmAppDirDlg dialog(Window(), Str(S_FILE_RENAME), CodePageText(node->data.name));
    if (dialog.exec() != QDialog::Accepted)
        return;
    context_.tree->RenameNode(node, dialog.Name().toStdString());
}

void TaskTreeMenu::SetClearData(bool clear)
{
    TASK_NODE* node = Selected();
    if (node && IsUserDirectoryKind(node->data.kind))
        context_.tree->SetClearData(node, clear);
}

void TaskTreeMenu::EditFile()
{
    TASK_NODE* node = Selected();
    if (!IsEditableTaskNode(node))
        return;
    TfrmTxtFileEditDlg dialog(Window(), CodePageText(node->data.name), node->data.path,
                              context_.startDownload);
    if (!dialog.Loaded())
        return;
    // editor_ points to the dialog only while exec runs, which is when RaiseOpenEditor can bring
    // it forward. The QPointer also clears itself if the dialog is destroyed.
    editor_ = &dialog;
    dialog.exec();
    editor_ = nullptr;
    // The tree is marked modified after any close, whether the file was saved or the dialog was
    // cancelled.
    context_.tree->SetModified(true);
}

void TaskTreeMenu::ExportFile()
{
    TASK_NODE* node = Selected();
    if (!node || node->data.path.empty())
        return;
    QString target = SaveFileDialog(Window(), Str(S_EXPORT_FILTER), QString(), Str(S_EXPORT_FILE),
                                    CodePageText(node->data.name));
    // An empty name means the operator cancelled the save dialog.
    if (target.isEmpty())
        return;
    if (CopyReplacing(FromLocalPath(node->data.path), target))
        context_.tree->Ui().ShowInformation(LoadStr(S_SAVE_SUCCES));
    else
        context_.tree->Ui().ShowError(LoadStr(S_SAVE_FAILED));
}
