#pragma once
// The popup menu of the task tree (PopupMenu1) and the commands behind it: add a user
// directory of the terminal, add an application directory, add files, remove, rename, mark a
// user directory for clearing, edit a text file, export a file.
#include "common/strings.h"
#include "package/tasktree.h"

#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class TaskTreeView;
class TfrmTxtFileEditDlg;

// Whether the text editor is offered for the node: desktop files, ".txt", ".ini" and ".xml"
// other files, ".hwcfg" configuration files.
bool IsEditableTaskNode(const TASK_NODE* node);

class TaskTreeMenu : public QMenu {
    Q_OBJECT
public:
    struct Context {
        TaskTree* tree = nullptr;
        TaskTreeView* view = nullptr;
        // The user directories the terminal-information view shows; nothing when it shows
        // no user space.
        std::function<std::optional<QStringList>()> terminalUserDirectories;
        // Presses the download page's start button.
        std::function<void()> startDownload;
    };

    TaskTreeMenu(Context context, QWidget* parent);

    // Enables the items for the selected node (also done when the menu opens).
    void UpdateItems();
    // The editor, when it is open, comes back to the front.
    void RaiseOpenEditor();

    void AddUserDirectory();       // N1
    void AddAppDirectory();        // N4
    void AddFiles();               // N2
    void RemoveNode();             // N3
    void RenameNode();             // N8
    void SetClearData(bool clear); // mnuClearData, mnuNoClearData
    void EditFile();               // mnuEditFile, double click
    void ExportFile();             // N5

private:
    QAction* AddItem(const char* name, StringId text, void (TaskTreeMenu::*handler)());
    TASK_NODE* Selected() const;
    bool StillInTree(const TASK_NODE* node) const;
    QWidget* Window() const;

    Context context_;
    QAction* mnuClearData_ = nullptr;
    QAction* mnuNoClearData_ = nullptr;
    QAction* mnuEditFile_ = nullptr;
    QAction* n5_ = nullptr;
    QPointer<TfrmTxtFileEditDlg> editor_;
};
