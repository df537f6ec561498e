// The download page's terminal-information tree: "刷新(&R)" reads the terminal's information and
// file system into it, "删除(&D)" deletes the chosen file or directory on the terminal.
#include "ui/shell/downloadpage.h"

#include "common/textutil.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/package/nodeicons.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"
#include "ui/shell/responsivework.h"

#include <QPushButton>
#include <QTreeWidget>

using enum StringId;

namespace {

// Each item stores its InfoNodeKind under kInfoKindRole. File and directory items also keep the
// terminal's original name bytes under kRawNameRole, so paths sent back to the terminal use those
// bytes and not the converted display text.
constexpr int kInfoKindRole = Qt::UserRole;
constexpr int kRawNameRole = Qt::UserRole + 1;

// Shows the conversation's progress texts in the status bar while the window waits for it.
class StatusToWindow : public TerminalStatusReceiver {
public:
    explicit StatusToWindow(TfrmMainForm& form) : form_(form) {}
    void Status(const std::string& text) override
    {
        QString shown = Utf8(text);
        TfrmMainForm* form = &form_;
        // Status is called on the worker thread of RunKeepingWindowResponsive, so the text is
        // handed to the window's thread through PostToGuiThread instead of touching the status bar
        // here.
        PostToGuiThread(form, [form, shown] { form->SetStatusMessage(shown); });
    }

private:
    // Each receiver lives only on the stack of one click handler, inside the form's lifetime.
    TfrmMainForm& form_;
};

QTreeWidgetItem* InfoItem(const QString& text, InfoNodeKind kind)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setIcon(0, InfoNodeIcon(kind));
    item->setData(0, kInfoKindRole, static_cast<int>(kind));
    return item;
}

// "MAC address :00:1A:2B:3C:4D:5E" as the label "MAC address" and the value: the blanks that
// lined the texts up in a fixed-width font do not line up in the tree's font.
QTreeWidgetItem* InfoLineItem(const QString& line)
{
    QTreeWidgetItem* item = InfoItem(line, InfoNodeKind::Line);
    // With no colon, or one at position 0, the whole line stays in column 0. Otherwise the line
    // splits at the first colon: "MAC address :00:1A" becomes "MAC address" and "00:1A", so later
    // colons stay in the value.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        item->setText(0, line.left(colon).trimmed());
        item->setText(1, line.mid(colon + 1));
    }
    return item;
}

InfoNodeKind KindOf(const QTreeWidgetItem* item)
{
    return static_cast<InfoNodeKind>(item->data(0, kInfoKindRole).toInt());
}

// Recurses into each entry's children, so the tree mirrors the terminal's directory hierarchy
// under the given parent.
void AddEntries(QTreeWidgetItem* parent, const std::vector<TERMINAL_ENTRY>& entries)
{
    for (const TERMINAL_ENTRY& entry : entries) {
        QTreeWidgetItem* item = InfoItem(CodePageText(entry.name), entry.isDirectory
                                                                      ? InfoNodeKind::Directory
                                                                      : InfoNodeKind::File);
        item->setData(0, kRawNameRole, QByteArray::fromStdString(entry.name));
        parent->addChild(item);
        AddEntries(item, entry.children);
    }
}

} // namespace

// Builds one root named after the terminal model, then its information lines, then a user-space
// node holding the file tree. Without information the tree stays empty, whatever else came back.
void DownloadPage::FillInfoTree(const TERMINAL_CONTENT& content)
{
    tvInfo_->clear();
    if (!content.haveInfo)
        return;
    QTreeWidgetItem* root = InfoItem(DisplayText(content.info.model), InfoNodeKind::Terminal);
    tvInfo_->addTopLevelItem(root);
    for (const std::string& line : TerminalInfoLines(content.info))
        root->addChild(InfoLineItem(DisplayText(line)));
    QTreeWidgetItem* userSpace = InfoItem(Str(S_USER_SPACE), InfoNodeKind::UserSpace);
    root->addChild(userSpace);
    AddEntries(userSpace, content.userSpace);
    root->setExpanded(true);
    userSpace->setExpanded(true);
}

QTreeWidgetItem* DownloadPage::UserSpaceItem() const
{
    // The node is found by its text, compared with the user-space label in both languages, so it
    // is recognised whichever language filled the tree. Only direct children of top-level items
    // are searched.
    const QString chinese = QString::fromUtf8(LoadStrIn(S_USER_SPACE, kLanguageChinese));
    const QString english = QString::fromUtf8(LoadStrIn(S_USER_SPACE, kLanguageEnglish));
    for (int i = 0; i < tvInfo_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tvInfo_->topLevelItem(i);
        for (int j = 0; j < root->childCount(); ++j) {
            QTreeWidgetItem* child = root->child(j);
            if (child->text(0) == chinese || child->text(0) == english)
                return child;
        }
    }
    return nullptr;
}

std::optional<QStringList> DownloadPage::TerminalUserDirectories() const
{
    QTreeWidgetItem* userSpace = UserSpaceItem();
    // nullopt means there is no user-space node at all. This is distinct from an empty list, which
    // means a user space with no entries.
    if (!userSpace)
        return std::nullopt;
    QStringList names;
    for (int i = 0; i < userSpace->childCount(); ++i)
        names << userSpace->child(i)->text(0);
    return names;
}

QByteArray DownloadPage::InfoItemPath(const QTreeWidgetItem* item) const
{
    QByteArray path;
    // Walks up from the item, prepending each raw name and adding "/" after directories, and stops
    // at the first node that is neither a file nor a directory. A file "a.bin" in directory "app"
    // gives "app/a.bin"; the directory "app" itself gives "app/".
    for (const QTreeWidgetItem* at = item; at; at = at->parent()) {
        InfoNodeKind kind = KindOf(at);
        if (kind != InfoNodeKind::Directory && kind != InfoNodeKind::File)
            break;
        QByteArray part = at->data(0, kRawNameRole).toByteArray();
        if (kind == InfoNodeKind::Directory)
            part += '/';
        path.prepend(part);
    }
    return path;
}

void DownloadPage::btnRefreshClick()
{
    // The button stays disabled for the whole query and is enabled again even when connecting
    // fails.
    btnRefresh_->setEnabled(false);
    if (form_.ConnectTerminal()) {
        StatusToWindow status(form_);
        TERMINAL_CONTENT content;
        TerminalQueryResult result = TerminalQueryResult::HandshakeFailed;
        COMM_LINK* link = form_.Link();
        // The result and content live on this stack and are filled by the worker.
        // RunKeepingWindowResponsive returns only after the work has finished, so they are read
        // only after it ends.
        RunKeepingWindowResponsive([&] { result = QueryTerminalContent(link, status, content); });
        if (result == TerminalQueryResult::HandshakeFailed) {
            form_.Error(Str(S_HAND_SHAKE_FAILED));
        } else {
            // A query that fails after the handshake still refills the tree with the content that
            // came back, and then reports the failure.
            FillInfoTree(content);
            const bool ok = result == TerminalQueryResult::Succeeded;
            form_.SetStatusMessage(Str(ok ? S_QUERY_SUCCESS : S_QUERY_FAILED));
            if (!ok)
                form_.Error(Str(S_QUERY_FAILED));
        }
        // Disconnecting, saving the settings and clearing the status run on every outcome once the
        // connection was made.
        form_.DisconnectTerminal();
        form_.SaveSettings();
        form_.ClearStatusMessage();
    }
    btnRefresh_->setEnabled(true);
}

void DownloadPage::btnDeleteClick()
{
    form_.ClearStatusMessage();
    QTreeWidgetItem* item = tvInfo_->currentItem();
    // Only items whose parent is a directory can be deleted. The terminal node, its information
    // lines, the user-space node and the user space's direct children are therefore refused.
    if (!item || !item->parent() || KindOf(item->parent()) != InfoNodeKind::Directory)
        return;
    const QByteArray path = InfoItemPath(item);
    if (path.isEmpty())
        return;
    // Only a directory is confirmed, with the path put in place of the format's "%s" (for example
    // "app/"); a file is deleted without asking.
    if (KindOf(item) == InfoNodeKind::Directory &&
        !form_.Question(Str(S_SURE_TO_DELETE_PATH_FMT).replace("%s", DisplayText(path.toStdString())),
                        true))
        return;
    if (!form_.ConnectTerminal())
        return;
    StatusToWindow status(form_);
    TerminalDeleteResult result = TerminalDeleteResult::HandshakeFailed;
    COMM_LINK* link = form_.Link();
    const std::string target = path.toStdString();
    RunKeepingWindowResponsive([&] { result = DeleteTerminalPath(link, target, status); });
    switch (result) {
    case TerminalDeleteResult::HandshakeFailed:
        form_.SetStatusMessage(Str(S_HAND_SHAKE_FAILED));
        form_.Error(Str(S_HAND_SHAKE_FAILED));
        break;
    case TerminalDeleteResult::Deleted:
        // The tree item is removed only after the terminal reports the deletion; deleting a
        // QTreeWidgetItem also takes it and its children out of the tree.
        delete item;
        form_.SetStatusMessage(Str(S_DELETE_SUCCESS));
        break;
    case TerminalDeleteResult::DeleteFailed:
        form_.SetStatusMessage(Str(S_DELETE_FAILED));
        form_.Error(Str(S_DELETE_FAILED));
        break;
    }
    // The early returns above all happen before connecting, so every connection made here is
    // closed.
    form_.DisconnectTerminal();
}
