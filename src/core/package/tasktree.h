#pragma once
#include "common/strings.h"
#include "package/packageui.h"
#include "package/tasknode.h"

#include <cstdio>
#include <memory>
#include <string>

// Receives changes of the task tree, for a view that mirrors it. All calls come on the thread
// that edits the tree.
class TaskTreeObserver {
public:
    virtual ~TaskTreeObserver() = default;
    virtual void TaskTreeReset() {}
    virtual void TaskNodeAdded(TASK_NODE* node) {}
    virtual void TaskNodeRemoving(TASK_NODE* node) {}  // the node and its subtree still exist
    virtual void TaskNodeChanged(TASK_NODE* node) {}   // name, text or expansion
    virtual void TaskNodeSelected(TASK_NODE* node) {}
};

// A file to be put into the tree.
struct TaskFile {
    int32_t kind = NODE_OTHER_FILE;
    int32_t extra = 0;
    std::string path;    // local file
    std::string name;    // stored name
    bool ownsLocalFile = false;
};

// The task tree: the editable picture of the open download package.
//
// It always holds the root "下载信息" with, in this order, the firmware group, the start-logo
// group, the configuration-file group and the user space. It belongs to the user-interface
// thread; a download job reaches it through its owner, which calls the queries below.
class TaskTree {
public:
    explicit TaskTree(PackageUi& ui);
    ~TaskTree();
    TaskTree(const TaskTree&) = delete;
    TaskTree& operator=(const TaskTree&) = delete;

    void SetObserver(TaskTreeObserver* observer) { observer_ = observer; }
    PackageUi& Ui() const { return ui_; }

    // Removes every node (deleting the temporary files they own) and builds the empty tree.
    void ResetTaskTree();

    // Appends a child; clearData is kept for user directories only. The node and its ancestors
    // are expanded, the node is selected and the tree is marked modified. A directory or file
    // whose name is not a safe stored name (see IsSafeEntryName) is refused with a message:
    // null, and nothing changes.
    TASK_NODE* AddTaskNode(TASK_NODE* parent, int32_t kind, int32_t extra, const std::string& path,
                           const std::string& name, uint8_t clearData);

    // The first child whose kind, respectively stored name (exact comparison, through an index),
    // matches.
    static TASK_NODE* FindChildByKind(const TASK_NODE* node, int32_t kind);
    static TASK_NODE* FindChildByName(const TASK_NODE* node, const std::string& name);

    // The user directory of code 1000 + n, created with its "lib", "Desktop" and "fonts" folders
    // when missing. Null for a code outside 1000 ... 1015.
    TASK_NODE* EnsureUserDirectory(int32_t code, uint8_t clearData);

    // Removes the node with its subtree, deleting the temporary files the nodes own, and marks
    // the tree modified. The root cannot be removed this way (use ResetTaskTree).
    void RemoveTaskNode(TASK_NODE* node);

    // The "remove" command: like RemoveTaskNode, except that the fixed frame of the tree (root,
    // groups, user space, "lib"/"Desktop"/"fonts") is left alone. Returns whether it removed.
    bool RemoveNodeByOperator(TASK_NODE* node);

    // The "rename" command: not for the fixed frame. The new name is trimmed and must be a
    // safe stored name (an unsafe one is refused with a message).
    bool RenameNode(TASK_NODE* node, const std::string& newName);

    // Sets or clears the clear-data mark of a user directory.
    void SetClearData(TASK_NODE* userDirectory, bool clear);

    // Classifies the file and places it by the admission rules, relative to the selected node
    // (may be null). Refusals and conflicts are reported through the UI; returns whether the
    // file went into the tree.
    bool AddFileToTree(TASK_NODE* selected, const std::string& path);

    // Puts a file into target by the same-name rule: a file node (kinds 9 ... 13, 15) of the same
    // name is replaced in place; any other node of that name refuses it with "已经存在.".
    TASK_NODE* PlaceFile(TASK_NODE* target, const TaskFile& file);

    // The application directory named name inside parent, created when missing. Null (after
    // an error message) when parent holds something else of that name.
    TASK_NODE* EnsureAppDirectory(TASK_NODE* parent, const std::string& name);

    TASK_NODE* Root() const { return root_.get(); }
    TASK_NODE* FirmwareGroup() const;
    TASK_NODE* StartLogoGroup() const;
    TASK_NODE* ConfigGroup() const;
    TASK_NODE* UserSpaceNode() const;

    // Queries of the download job.
    TASK_NODE* MachineTypeNode() const;   // kind-1 child of the root, or null
    TASK_NODE* FirmwareNode() const;      // first child of the firmware group, or null
    TASK_NODE* PukNode() const;           // first child of the kind-18 group, or null
    TASK_NODE* ConfigFileNode() const;    // first child of the configuration group, or null

    // The node's local file opened for binary reading, or null after the error
    // "打开文件\"%s\"失败!". CloseNodeFile returns false for a null file.
    std::FILE* OpenNodeFile(const TASK_NODE* node);
    static bool CloseNodeFile(std::FILE* file);

    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    TASK_NODE* Selected() const { return selected_; }
    void Select(TASK_NODE* node);

    // Expands the node with all its descendants.
    void ExpandAll(TASK_NODE* node);

private:
    // Points the parent's name index at its first child of that name (or drops the name).
    static void ReindexName(TASK_NODE* parent, const std::string& name);
    // Whether a node of this kind may carry the name; shows why not.
    bool AdmitName(int32_t kind, const std::string& name);
    void DestroySubtree(TASK_NODE* node);
    // A group that holds one file (firmware, configuration): asks before its file is replaced
    // and empties it on Yes. False when the operator keeps the old file.
    bool ClearSingleFileGroup(TASK_NODE* group, StringId question);

    PackageUi& ui_;
    TaskTreeObserver* observer_ = nullptr;
    std::unique_ptr<TASK_NODE> root_;
    TASK_NODE* selected_ = nullptr;
    bool modified_ = false;
};
