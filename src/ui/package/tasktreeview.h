#pragma once
// The task tree on the screen (tvTaskInfo): a picture of the core's TaskTree that follows
// every change through the tree's observer, takes files and folders dropped from the desktop,
// and reports the operator's selection and expansion back to the tree.
//
// Structure changes are shown at once; the order of siblings and the current item are brought
// in line with the tree once the operation that changed them is over, so that adding thousands
// of files (a dropped folder) does not scroll and lay the view out once per file.
#include "package/tasktree.h"

#include <QTreeWidget>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TaskTreeView : public QTreeWidget, public TaskTreeObserver {
    Q_OBJECT
public:
    using DropHandler = std::function<void(TASK_NODE* nodeUnderCursor,
                                           const std::vector<std::string>& paths)>;

    explicit TaskTreeView(QWidget* parent);
    ~TaskTreeView() override;

    // Shows tree and follows it from now on.
    void Attach(TaskTree* tree);
    void SetDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }

    TASK_NODE* NodeOf(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* ItemOf(const TASK_NODE* node) const;
    // Applies pending order and selection changes now (the view does so by itself soon after).
    void SyncWithTree();

    // TaskTreeObserver
    void TaskTreeReset() override;
    void TaskNodeAdded(TASK_NODE* node) override;
    void TaskNodeRemoving(TASK_NODE* node) override;
    void TaskNodeChanged(TASK_NODE* node) override;
    void TaskNodeSelected(TASK_NODE* node) override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Rebuild();
    QTreeWidgetItem* MakeItem(TASK_NODE* node);
    void ForgetSubtree(const TASK_NODE* node);
    void ScheduleSync();
    void FixChildOrder(TASK_NODE* parent);
    void KeepResponsive();

    TaskTree* tree_ = nullptr;
    DropHandler dropHandler_;
    std::unordered_map<const TASK_NODE*, QTreeWidgetItem*> items_;
    std::set<TASK_NODE*> reorder_;
    bool syncScheduled_ = false;
    bool selectionPending_ = false;
    bool updatingSelection_ = false;
    bool pumping_ = false;
    bool syncDeferred_ = false;
    qint64 lastEventPump_ = 0;
};
