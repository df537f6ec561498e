/*
 * Mirrors a TaskTree in a QTreeWidget by acting as the tree's observer. An added node gets an item
 * at once, a removed node loses its item and those of its descendants, and a changed node gets new
 * text and expansion. items_ maps nodes to items, and each item stores its node's address, so
 * either can be found from the other. Sibling order and the current item are applied later by a
 * SyncWithTree queued through ScheduleSync. While long additions run, KeepResponsive lets paint
 * and timer events through, and a sync that falls inside that pumping waits until it ends.
 */
#include "ui/package/tasktreeview.h"

#include "ui/package/nodeicons.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/treecolumns.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kNodeRole = Qt::UserRole;
// While a long operation adds nodes, pending paint and timer events run this often.
constexpr qint64 kEventPumpIntervalMs = 100;

std::vector<std::string> LocalDroppedPaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(LocalPath(url.toLocalFile()));
    return paths;
}

// The node's name decoded for display, with the clear-data mark of a user directory.
QString NodeDisplayText(const TASK_NODE* node)
{
    // Stored names are bytes in the code page; the fixed frame is named with the program's texts.
    QString text = CarriesStoredName(node->data.kind) ? CodePageText(node->data.name) : Utf8(node->data.name);
    if (IsUserDirectoryKind(node->data.kind) && node->data.clearData)
        text += Str(StringId::S_CLEAR_DATA);
    return text;
}

} // namespace

TaskTreeView::TaskTreeView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName("tvTaskInfo");
    setHeaderHidden(true);
    setColumnCount(1);
    FitColumnsToContents(this);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setUniformRowHeights(true);

    // Changes the view makes itself are ignored while updatingSelection_ is set, so setting the
    // current item does not call Select on the tree in return.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (updatingSelection_ || !tree_)
            return;
        if (TASK_NODE* node = NodeOf(current))
            tree_->Select(node);
    });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (TASK_NODE* node = NodeOf(item))
            node->expanded = true;
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (TASK_NODE* node = NodeOf(item))
            node->expanded = false;
    });
}

TaskTreeView::~TaskTreeView()
{
    // Detaching keeps the tree from notifying a view that no longer exists.
    if (tree_)
        tree_->SetObserver(nullptr);
}

void TaskTreeView::Attach(TaskTree* tree)
{
    // The previous tree stops reporting to this view before the new one starts.
    if (tree_)
        tree_->SetObserver(nullptr);
    tree_ = tree;
    if (tree_)
        tree_->SetObserver(this);
    Rebuild();
}

TASK_NODE* TaskTreeView::NodeOf(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    auto* node = reinterpret_cast<TASK_NODE*>(item->data(0, kNodeRole).value<quintptr>());
    // The stored address is used only while it is still in items_, so an item whose node was
    // forgotten yields null.
    return items_.count(node) ? node : nullptr;
}

QTreeWidgetItem* TaskTreeView::ItemOf(const TASK_NODE* node) const
{
    auto found = items_.find(node);
    return found == items_.end() ? nullptr : found->second;
}

QTreeWidgetItem* TaskTreeView::MakeItem(TASK_NODE* node)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, NodeDisplayText(node));
    item->setIcon(0, TaskNodeIcon(node->data.kind));
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    items_[node] = item;
    return item;
}

void TaskTreeView::Rebuild()
{
    clear();
    items_.clear();
    reorder_.clear();
    if (!tree_)
        return;
    std::function<void(TASK_NODE*, QTreeWidgetItem*)> add = [&](TASK_NODE* node,
                                                               QTreeWidgetItem* parent) {
        QTreeWidgetItem* item = MakeItem(node);
        if (parent)
            parent->addChild(item);
        else
            addTopLevelItem(item);
        for (size_t i = 0; i < node->ChildCount(); ++i)
            add(node->Child(i), item);
        // Expansion is applied only after the children are in place under the item.
        item->setExpanded(node->expanded);
    };
    add(tree_->Root(), nullptr);
    // The current item is set by the queued sync, not during the build.
    selectionPending_ = true;
    ScheduleSync();
}

void TaskTreeView::TaskTreeReset()
{
    clear();
    items_.clear();
    reorder_.clear();
    // The tree announces the children of its new root, not the root itself.
    if (tree_ && tree_->Root()) {
        addTopLevelItem(MakeItem(tree_->Root()));
        ItemOf(tree_->Root())->setExpanded(tree_->Root()->expanded);
    }
}

void TaskTreeView::TaskNodeAdded(TASK_NODE* node)
{
    QTreeWidgetItem* item = MakeItem(node);
    if (QTreeWidgetItem* parent = ItemOf(node->Parent())) {
        parent->addChild(item);
        // The tree may move the new node to the place of one it replaced.
        reorder_.insert(node->Parent());
    } else {
        addTopLevelItem(item);
    }
    ScheduleSync();
    // Each added node may pump events, but at most once per kEventPumpIntervalMs.
    KeepResponsive();
}

void TaskTreeView::ForgetSubtree(const TASK_NODE* node)
{
    items_.erase(node);
    for (size_t i = 0; i < node->ChildCount(); ++i)
        ForgetSubtree(node->Child(i));
}

void TaskTreeView::TaskNodeRemoving(TASK_NODE* node)
{
    QTreeWidgetItem* item = ItemOf(node);
    std::vector<TASK_NODE*> stale;
    // Queued parents that are the removed node or lie below it are dropped, because they are about
    // to be deleted. The check walks up from each queued parent through its ancestors.
    for (TASK_NODE* parent : reorder_)
        for (const TASK_NODE* n = parent; n; n = n->Parent())
            if (n == node)
                stale.push_back(parent);
    for (TASK_NODE* parent : stale)
        reorder_.erase(parent);
    // The map entries are erased before the item is deleted. Deleting an item also deletes its
    // child items, so the whole subtree leaves the widget in one step.
    ForgetSubtree(node);
    // Deleting the current item makes the widget pick another one, and the flag keeps that choice
    // from reaching the tree as a selection.
    updatingSelection_ = true;
    delete item;
    updatingSelection_ = false;
    selectionPending_ = true;
    ScheduleSync();
}

void TaskTreeView::TaskNodeChanged(TASK_NODE* node)
{
    QTreeWidgetItem* item = ItemOf(node);
    if (!item)
        return;
    item->setText(0, NodeDisplayText(node));
    item->setExpanded(node->expanded);
}

void TaskTreeView::TaskNodeSelected(TASK_NODE*)
{
    selectionPending_ = true;
    ScheduleSync();
}

void TaskTreeView::ScheduleSync()
{
    // Any number of requests made before the event loop runs lead to a single SyncWithTree.
    if (syncScheduled_)
        return;
    syncScheduled_ = true;
    QTimer::singleShot(0, this, &TaskTreeView::SyncWithTree);
}

void TaskTreeView::FixChildOrder(TASK_NODE* parent)
{
    QTreeWidgetItem* parentItem = ItemOf(parent);
    if (!parentItem)
        return;
    // This walks the tree's children in order and moves each item to the tree's index. For
    // example, with items B, A under a parent whose children are A, B: at i = 0, A sits at 1, so
    // it is taken out and reinserted at 0, giving A, B. At i = 1, B already sits at 1.
    for (size_t i = 0; i < parent->ChildCount(); ++i) {
        QTreeWidgetItem* item = ItemOf(parent->Child(i));
        const int at = parentItem->indexOfChild(item);
        // Children without an item, and items already in place, are skipped.
        if (!item || at == static_cast<int>(i))
            continue;
        // The item's expanded state is saved and restored around the move.
        const bool expanded = item->isExpanded();
        parentItem->takeChild(at);
        parentItem->insertChild(static_cast<int>(i), item);
        item->setExpanded(expanded);
    }
}

void TaskTreeView::SyncWithTree()
{
    syncScheduled_ = false;
    if (pumping_) {
        // Inside an operation of the tree: wait until it is over.
        syncDeferred_ = true;
        return;
    }
    if (!tree_)
        return;
    // The flag stops setCurrentItem below from reporting the change back to the tree.
    updatingSelection_ = true;
    for (TASK_NODE* parent : reorder_)
        FixChildOrder(parent);
    reorder_.clear();
    if (selectionPending_) {
        selectionPending_ = false;
        QTreeWidgetItem* item = ItemOf(tree_->Selected());
        // If the selected node has no item, the current item is cleared.
        setCurrentItem(item);
        if (item)
            scrollToItem(item);
    }
    updatingSelection_ = false;
}

void TaskTreeView::KeepResponsive()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Events are pumped at most once per interval. User input is excluded, so the operator cannot
    // act on the tree in the middle of an operation.
    if (now - lastEventPump_ < kEventPumpIntervalMs)
        return;
    lastEventPump_ = now;
    pumping_ = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    pumping_ = false;
    // A sync queued while events were being pumped was deferred, and it is queued again now that
    // the pump is over.
    if (syncDeferred_) {
        syncDeferred_ = false;
        ScheduleSync();
    }
}

void TaskTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag is accepted only when it carries at least one local file or folder.
    if (!LocalDroppedPaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TaskTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!LocalDroppedPaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TaskTreeView::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths = LocalDroppedPaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    TASK_NODE* node = NodeOf(itemAt(event->position().toPoint()));
    // The drop is finished before its paths are handled, so the desktop is not kept waiting.
    QTimer::singleShot(0, this, [this, node, paths] {
        if (!dropHandler_)
            return;
        // The node was captured by address and may have been removed before this runs. It is
        // checked against items_ and passed as null in that case, or when the drop was not over an
        // item.
        dropHandler_(items_.count(node) ? node : nullptr, paths);
    });
}
