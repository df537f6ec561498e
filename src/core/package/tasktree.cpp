/*
 * Owns the task tree and is the only code that creates, renames and removes nodes. Each change
 * keeps the parent's name index current, marks the tree modified and notifies the observer when
 * one is set. AdmitName checks names of kinds that are stored in a package and reports refused
 * names through the PackageUi. Destroying a subtree unlinks the local files its nodes own, so the
 * destructor, ResetTaskTree and RemoveTaskNode also delete temporary files from a package read.
 */
#include "package/tasktree.h"

#include "common/logtext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "package/storedname.h"

#include <cstdio>
#include <unistd.h>

TaskTree::TaskTree(PackageUi& ui) : ui_(ui)
{
    ResetTaskTree();
}

TaskTree::~TaskTree()
{
    if (root_)
        DestroySubtree(root_.get());
}

void TaskTree::ResetTaskTree()
{
    // The old tree is destroyed first so its owned temporary files are unlinked before the root is
    // replaced.
    if (root_)
        DestroySubtree(root_.get());
    root_ = std::make_unique<TASK_NODE>();
    root_->data.kind = NODE_ROOT;
    root_->data.name = LoadStr(StringId::S_DOWNLOAD_INFO);
    root_->expanded = true;
    selected_ = nullptr;
    // The reset is reported before the groups are added again, so the observer then receives
    // TaskNodeAdded for each fixed group.
    if (observer_)
        observer_->TaskTreeReset();
    AddTaskNode(root_.get(), NODE_FIRMWARE_GROUP, 0, "", LoadStr(StringId::S_FIRMWARE), 0);
    AddTaskNode(root_.get(), NODE_START_LOGO_GROUP, 0, "", LoadStr(StringId::S_START_LOGO), 0);
    AddTaskNode(root_.get(), NODE_CONFIG_GROUP, 0, "", LoadStr(StringId::S_CONFIG_FILE), 0);
    AddTaskNode(root_.get(), NODE_USER_SPACE, 0, "", LoadStr(StringId::S_USER_SPACE), 0);
    // Cleared last because each AddTaskNode above sets it.
    modified_ = false;
}

bool TaskTree::AdmitName(int32_t kind, const std::string& name)
{
    // Kinds without a stored name, such as groups, folders and user directories, are admitted
    // whatever their name.
    if (!CarriesStoredName(kind) || IsSafeEntryName(name))
        return true;
    ui_.ShowError(StrPrintf(LoadStr(StringId::S_UNSAFE_NAME_FMT), LogSafeText(name).c_str()));
    return false;
}

TASK_NODE* TaskTree::AddTaskNode(TASK_NODE* parent, int32_t kind, int32_t extra,
                                 const std::string& path, const std::string& name,
                                 uint8_t clearData)
{
    if (!AdmitName(kind, name))
        return nullptr;
    auto node = std::make_unique<TASK_NODE>();
    node->data.kind = kind;
    node->data.extra = extra;
    // clearData is kept only for user directories.
    node->data.clearData = IsUserDirectoryKind(kind) ? clearData : 0;
    node->data.path = path;
    node->data.name = name;
    node->parent_ = parent;
    TASK_NODE* added = node.get();
    parent->children_.push_back(std::move(node));
    // try_emplace keeps the first child of each name, so FindChildByName returns the earliest of
    // duplicates.
    parent->firstChildByName_.try_emplace(name, added);
    if (observer_)
        observer_->TaskNodeAdded(added);
    // Expands the new node and each ancestor, notifying only for nodes that change.
    for (TASK_NODE* n = added; n; n = n->Parent()) {
        if (!n->expanded) {
            n->expanded = true;
            if (observer_)
                observer_->TaskNodeChanged(n);
        }
    }
    Select(added);
    modified_ = true;
    return added;
}

TASK_NODE* TaskTree::FindChildByKind(const TASK_NODE* node, int32_t kind)
{
    if (!node)
        return nullptr;
    for (const auto& child : node->children_)
        if (child->data.kind == kind)
            return child.get();
    return nullptr;
}

TASK_NODE* TaskTree::FindChildByName(const TASK_NODE* node, const std::string& name)
{
    if (!node)
        return nullptr;
    auto found = node->firstChildByName_.find(name);
    return found == node->firstChildByName_.end() ? nullptr : found->second;
}

// Points the index entry at the first remaining child with that name in child order, or erases it
// when none is left.
void TaskTree::ReindexName(TASK_NODE* parent, const std::string& name)
{
    for (const auto& child : parent->children_) {
        if (child->data.name == name) {
            parent->firstChildByName_[name] = child.get();
            return;
        }
    }
    parent->firstChildByName_.erase(name);
}

TASK_NODE* TaskTree::EnsureUserDirectory(int32_t code, uint8_t clearData)
{
    if (!IsUserDirectoryKind(code))
        return nullptr;
    TASK_NODE* userSpace = UserSpaceNode();
    // An existing directory is returned unchanged; clearData is not applied to it.
    if (TASK_NODE* existing = FindChildByKind(userSpace, code))
        return existing;
    // Example: code 1003 gives "user3".
    std::string name = "user" + std::to_string(code - NODE_USER_DIRECTORY_FIRST);
    TASK_NODE* dir = AddTaskNode(userSpace, code, 0, "", name, clearData);
    AddTaskNode(dir, NODE_LIB_FOLDER, 0, "", "lib", 0);
    AddTaskNode(dir, NODE_DESKTOP_FOLDER, 0, "", "Desktop", 0);
    AddTaskNode(dir, NODE_FONTS_FOLDER, 0, "", "fonts", 0);
    Select(dir);
    return dir;
}

// Children are freed back to front, each subtree depth-first. Only nodes with ownsLocalFile unlink
// their file. The node itself is not freed; the caller erases it.
void TaskTree::DestroySubtree(TASK_NODE* node)
{
    while (!node->children_.empty()) {
        DestroySubtree(node->children_.back().get());
        node->children_.pop_back();
    }
    node->firstChildByName_.clear();
    if (node->ownsLocalFile && !node->data.path.empty())
        ::unlink(node->data.path.c_str());
    if (selected_ == node)
        selected_ = nullptr;
}

void TaskTree::RemoveTaskNode(TASK_NODE* node)
{
    if (!node || node == root_.get())
        return;
    if (observer_)
        observer_->TaskNodeRemoving(node);
    TASK_NODE* parent = node->Parent();
    bool selectionInside = false;
    // Checked before destruction, because DestroySubtree clears selected_ when it meets the
    // selected node.
    for (TASK_NODE* s = selected_; s; s = s->Parent())
        if (s == node)
            selectionInside = true;
    DestroySubtree(node);
    // Only the children were freed, so the node's name can still be copied before the node is
    // erased.
    const std::string name = node->data.name;
    // Checked before the erase: if the index pointed at this node, ReindexName moves the entry to
    // the next child with that name.
    const bool indexed = FindChildByName(parent, name) == node;
    parent->children_.erase(parent->children_.begin() + static_cast<long>(parent->IndexOf(node)));
    if (indexed)
        ReindexName(parent, name);
    if (selectionInside)
        Select(parent);
    modified_ = true;
}

bool TaskTree::RemoveNodeByOperator(TASK_NODE* node)
{
    if (!node || IsFixedNodeKind(node->data.kind))
        return false;
    RemoveTaskNode(node);
    return true;
}

bool TaskTree::RenameNode(TASK_NODE* node, const std::string& newName)
{
    std::string name, error;
    // The name is trimmed and converted to its stored form before any other check.
    if (!StoredNameOf(TrimBlanks(newName), name, error)) {
        ui_.ShowError(error);
        return false;
    }
    // A "/" would read back as a directory boundary of the stored path.
    if (!node || name.empty() || name.find('/') != std::string::npos ||
        IsFixedNodeKind(node->data.kind) || !AdmitName(node->data.kind, name))
        return false;
    const std::string oldName = node->data.name;
    node->data.name = name;
    if (TASK_NODE* parent = node->Parent()) {
        // Both names are re-indexed. The old entry may have pointed at this node, and the new
        // entry must point at the first child with that name, which may be an earlier sibling.
        ReindexName(parent, oldName);
        ReindexName(parent, name);
    }
    modified_ = true;
    if (observer_)
        observer_->TaskNodeChanged(node);
    return true;
}

void TaskTree::SetClearData(TASK_NODE* userDirectory, bool clear)
{
    if (!userDirectory || !IsUserDirectoryKind(userDirectory->data.kind))
        return;
    userDirectory->data.clearData = clear ? 1 : 0;
    modified_ = true;
    if (observer_)
        observer_->TaskNodeChanged(userDirectory);
}

TASK_NODE* TaskTree::FirmwareGroup() const
{
    return FindChildByKind(root_.get(), NODE_FIRMWARE_GROUP);
}

TASK_NODE* TaskTree::StartLogoGroup() const
{
    return FindChildByKind(root_.get(), NODE_START_LOGO_GROUP);
}

TASK_NODE* TaskTree::ConfigGroup() const
{
    return FindChildByKind(root_.get(), NODE_CONFIG_GROUP);
}

TASK_NODE* TaskTree::UserSpaceNode() const
{
    return FindChildByKind(root_.get(), NODE_USER_SPACE);
}

TASK_NODE* TaskTree::MachineTypeNode() const
{
    return FindChildByKind(root_.get(), NODE_MACHINE_TYPE);
}

TASK_NODE* TaskTree::FirmwareNode() const
{
    TASK_NODE* group = FirmwareGroup();
    // Only the first child of the group counts.
    return group && group->ChildCount() > 0 ? group->Child(0) : nullptr;
}

TASK_NODE* TaskTree::PukNode() const
{
    TASK_NODE* group = FindChildByKind(root_.get(), NODE_PUK_GROUP);
    return group && group->ChildCount() > 0 ? group->Child(0) : nullptr;
}

TASK_NODE* TaskTree::ConfigFileNode() const
{
    TASK_NODE* group = ConfigGroup();
    return group && group->ChildCount() > 0 ? group->Child(0) : nullptr;
}

std::FILE* TaskTree::OpenNodeFile(const TASK_NODE* node)
{
    if (!node)
        return nullptr;
    // The "e" mode flag of glibc opens the file close-on-exec.
    std::FILE* file = std::fopen(node->data.path.c_str(), "rbe");
    if (!file)
        ui_.ShowError(StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), node->data.path.c_str()));
    return file;
}

bool TaskTree::CloseNodeFile(std::FILE* file)
{
    if (!file)
        return false;
    // Returns false only for a null file.
    std::fclose(file);
    return true;
}

void TaskTree::Select(TASK_NODE* node)
{
    selected_ = node;
    // Notifies even when the node is already selected.
    if (observer_)
        observer_->TaskNodeSelected(node);
}

void TaskTree::ExpandAll(TASK_NODE* node)
{
    if (!node)
        return;
    // Notifies only for nodes that were collapsed, then recurses into every child.
    if (!node->expanded) {
        node->expanded = true;
        if (observer_)
            observer_->TaskNodeChanged(node);
    }
    for (const auto& child : node->children_)
        ExpandAll(child.get());
}
