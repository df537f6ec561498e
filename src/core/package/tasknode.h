#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Node kinds of the task tree (the picture of a download package).
enum TaskNodeKind : int32_t {
    NODE_ROOT = 0,
    NODE_MACHINE_TYPE = 1,       // reserved, never created
    NODE_FIRMWARE_GROUP = 2,
    NODE_USER_SPACE = 3,
    NODE_LIB_FOLDER = 5,
    NODE_DESKTOP_FOLDER = 6,
    NODE_FONTS_FOLDER = 7,
    NODE_APP_DIRECTORY = 8,
    NODE_FIRMWARE_FILE = 9,
    NODE_APPLICATION = 10,       // extra = CID
    NODE_FONT_FILE = 11,
    NODE_LIBRARY = 12,           // extra = CID
    NODE_OTHER_FILE = 13,
    NODE_DESKTOP_FILE = 15,
    NODE_START_LOGO_GROUP = 16,
    NODE_START_LOGO = 17,
    NODE_PUK_GROUP = 18,         // signature public key; reserved, never created
    NODE_PUK_FILE = 19,
    NODE_CONFIG_GROUP = 20,
    NODE_CONFIG_FILE = 21,
    NODE_USER_DIRECTORY_FIRST = 1000,  // "user0" ... "user15": kind = 1000 + n
    NODE_USER_DIRECTORY_LAST = 1015,
};

// The record carried by every node.
struct TASK_NODE_DATA {
    int32_t kind = NODE_ROOT;
    int32_t extra = 0;      // CID of an application or library, 0 otherwise
    uint8_t clearData = 0;  // user directories: 1 = clear all its data on the terminal
    std::string path;       // local file holding the data (files only)
    std::string name;       // stored name: file, directory or group name
};

// One node of the task tree. Nodes are created and removed only through TaskTree.
class TASK_NODE {
public:
    TASK_NODE_DATA data;
    bool expanded = false;
    // The local file is a temporary file made when a package was read; it is deleted together
    // with the node. Files the operator added are never deleted.
    bool ownsLocalFile = false;

    TASK_NODE* Parent() const { return parent_; }
    size_t ChildCount() const { return children_.size(); }
    TASK_NODE* Child(size_t index) const { return children_[index].get(); }
    size_t IndexOf(const TASK_NODE* child) const;

private:
    friend class TaskTree;
    TASK_NODE* parent_ = nullptr;
    std::vector<std::unique_ptr<TASK_NODE>> children_;
    // The first child of each name, so that finding a child by name does not scan a folder
    // that may hold many thousand files.
    std::unordered_map<std::string, TASK_NODE*> firstChildByName_;
};

bool IsUserDirectoryKind(int32_t kind);

// Kinds of nodes that stand for a file inside a directory: 9 ... 13 and 15.
bool IsDirectoryFileKind(int32_t kind);

// Application directories and files: the nodes whose names are stored in a package.
bool CarriesStoredName(int32_t kind);

// The root, the groups, the user space and the "lib", "Desktop" and "fonts" folders: the fixed
// frame of the tree, which cannot be removed or renamed.
bool IsFixedNodeKind(int32_t kind);

// The user code (1000 + n) of the user directory among the node and its ancestors, 0 if none.
int32_t UserCodeOf(const TASK_NODE* node);

// The user directory among the node and its ancestors, or null.
TASK_NODE* UserDirectoryOf(TASK_NODE* node);

// For an application directory, its parent's relative path, its name and "/"; else "".
std::string RelativeDirPath(const TASK_NODE* node);

// The text shown for a node: its name, plus " [清除数据]" for a user directory marked for
// clearing.
std::string NodeText(const TASK_NODE* node);
