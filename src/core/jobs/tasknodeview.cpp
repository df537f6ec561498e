/*
 * Wraps task nodes as download nodes, creating one view per node on first request, so parents and
 * children resolve to the same shared view objects.
 */
#include "jobs/tasknodeview.h"

const DownloadNode* TaskNodeView::Parent() const
{
    return views_.ViewOf(node_->Parent());
}

std::vector<const DownloadNode*> TaskNodeView::Children() const
{
    std::vector<const DownloadNode*> children;
    children.reserve(node_->ChildCount());
    for (size_t i = 0; i < node_->ChildCount(); ++i)
        children.push_back(views_.ViewOf(node_->Child(i)));
    return children;
}

// A null node gives null. Otherwise the map slot is created under the mutex and filled once, so
// repeated calls return the same pointer.
const DownloadNode* TaskNodeViews::ViewOf(const TASK_NODE* node)
{
    if (!node)
        return nullptr;
    std::lock_guard lock(mutex_);
    auto& view = views_[node];
    if (!view)
        view = std::make_unique<TaskNodeView>(node, *this);
    return view.get();
}

const TASK_NODE* TaskNodeViews::NodeOf(const DownloadNode& view)
{
    // dynamic_cast gives null for a view of any other class, so such nodes map to no task node.
    const auto* taskView = dynamic_cast<const TaskNodeView*>(&view);
    return taskView ? taskView->Node() : nullptr;
}
