/*
 * Classifies node kinds by range and walks from a node up to its user directory. It also builds an
 * application directory's relative path and the text shown for a node.
 */
#include "package/tasknode.h"

#include "common/strings.h"

size_t TASK_NODE::IndexOf(const TASK_NODE* child) const
{
    // A linear scan that returns ChildCount when the node is not a child.
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return i;
    return children_.size();
}

bool IsUserDirectoryKind(int32_t kind)
{
    return kind >= NODE_USER_DIRECTORY_FIRST && kind <= NODE_USER_DIRECTORY_LAST;
}

bool IsDirectoryFileKind(int32_t kind)
{
    // Kinds 9 to 13 are firmware, application, font, library and other file; desktop files are
    // added separately.
    return (kind >= NODE_FIRMWARE_FILE && kind <= NODE_OTHER_FILE) || kind == NODE_DESKTOP_FILE;
}

bool CarriesStoredName(int32_t kind)
{
    return kind == NODE_APP_DIRECTORY || IsDirectoryFileKind(kind) || kind == NODE_START_LOGO ||
           kind == NODE_PUK_FILE || kind == NODE_CONFIG_FILE;
}

bool IsFixedNodeKind(int32_t kind)
{
    // Kinds 0 to 7 cover the root, the groups, the user space and the three folders of a user
    // directory.
    return (kind >= NODE_ROOT && kind <= NODE_FONTS_FOLDER) || kind == NODE_START_LOGO_GROUP ||
           kind == NODE_PUK_GROUP || kind == NODE_CONFIG_GROUP;
}

TASK_NODE* UserDirectoryOf(TASK_NODE* node)
{
    for (; node; node = node->Parent())
        if (IsUserDirectoryKind(node->data.kind))
            return node;
    return nullptr;
}

int32_t UserCodeOf(const TASK_NODE* node)
{
    // The const_cast is only for the shared walk; UserDirectoryOf changes nothing.
    const TASK_NODE* dir = UserDirectoryOf(const_cast<TASK_NODE*>(node));
    return dir ? dir->data.kind : 0;
}

std::string RelativeDirPath(const TASK_NODE* node)
{
    if (!node || node->data.kind != NODE_APP_DIRECTORY)
        return {};
    // The recursion stops at the first ancestor that is not an application directory. Example: "b"
    // inside "a" under user0 gives "a/b/".
    return RelativeDirPath(node->Parent()) + node->data.name + "/";
}

std::string NodeText(const TASK_NODE* node)
{
    if (IsUserDirectoryKind(node->data.kind) && node->data.clearData)
        return node->data.name + LoadStr(StringId::S_CLEAR_DATA);
    return node->data.name;
}
