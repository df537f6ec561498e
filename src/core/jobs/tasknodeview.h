#pragma once
// The task tree as the file download sees it: each TASK_NODE behind a DownloadNode.
#include "commands/downloadfile.h"
#include "package/tasknode.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class TaskNodeViews;

class TaskNodeView : public DownloadNode {
public:
    TaskNodeView(const TASK_NODE* node, TaskNodeViews& views) : node_(node), views_(views) {}
    int32_t Kind() const override { return node_->data.kind; }
    std::string StoredName() const override { return node_->data.name; }
    std::string LocalPath() const override { return node_->data.path; }
    const DownloadNode* Parent() const override;
    std::vector<const DownloadNode*> Children() const override;
    const TASK_NODE* Node() const { return node_; }

private:
    const TASK_NODE* node_;
    TaskNodeViews& views_;
};

// Owns the views of one tree; a view stays valid as long as this object and its node live.
// The tree must not be edited while a job uses the views (the start controls are locked).
class TaskNodeViews {
public:
    const DownloadNode* ViewOf(const TASK_NODE* node);
    // The task node behind a view handed out by this object.
    static const TASK_NODE* NodeOf(const DownloadNode& view);

private:
    std::mutex mutex_;
    std::map<const TASK_NODE*, std::unique_ptr<TaskNodeView>> views_;
};
