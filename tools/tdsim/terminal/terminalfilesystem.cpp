/*
 * Keeps an in-memory tree of named nodes under a root whose first children are the directories
 * user0..user15, plus a flat list of system files looked up by whole name. Every path operation
 * first splits the path with SplitPath, which refuses "." and "..", then walks the tree from the
 * root one name at a time. Adding creates missing directories, and removing returns how many
 * entries it deleted. Reset rebuilds the user directories before it adds any preset file, and the
 * constructor starts from the empty preset.
 */
#include "terminalfilesystem.h"

#include "terminalstatus.h"

namespace {

std::unique_ptr<FS_NODE> MakeDirectory(const std::string& name)
{
    auto node = std::make_unique<FS_NODE>();
    node->name = name;
    node->type = ENTRY_TYPE_DIRECTORY;
    return node;
}

// Linear search in creation order; the first child with the exact, case-sensitive name is
// returned.
FS_NODE* FindChild(const FS_NODE& dir, const std::string& name)
{
    for (const auto& child : dir.children) {
        if (child->name == name)
            return child.get();
    }
    return nullptr;
}

// Counts all descendants but not the node itself: a directory holding one file and one
// subdirectory with two files gives 4.
int CountEntries(const FS_NODE& node)
{
    int count = 0;
    for (const auto& child : node.children)
        count += 1 + CountEntries(*child);
    return count;
}

// Includes the node's own size; directories keep size 0, so only files add to the total.
uint64_t SumSizes(const FS_NODE& node)
{
    uint64_t total = node.size;
    for (const auto& child : node.children)
        total += SumSizes(*child);
    return total;
}

bool IsUserDirectoryName(const std::string& name)
{
    // Matches only user0 to user15 exactly as written; "user16" or "user01" is not a user
    // directory.
    for (int i = 0; i < TerminalFileSystem::kUserDirectories; ++i) {
        if (name == "user" + std::to_string(i))
            return true;
    }
    return false;
}

int EmptyDirectory(FS_NODE& dir)
{
    // Counts before clearing; clearing the unique_ptr children frees the whole subtree.
    const int removed = CountEntries(dir);
    dir.children.clear();
    return removed;
}

struct PRESET_FILE {
    const char* path;
    uint32_t size;
};

// A plausible terminal in use: two users with libraries, fonts, desktop entries and an
// application folder each.
const PRESET_FILE kStandardFiles[] = {
    {"user0/lib/libemv.so", 262144},     {"user0/lib/libposapi.so", 131072},
    {"user0/fonts/hz16.fnt", 524288},    {"user0/fonts/hz24.fnt", 786432},
    {"user0/Desktop/demo.desktop", 256}, {"user0/demo/demo.bin", 409600},
    {"user0/demo/demo.cfg", 1024},       {"user1/lib/libpay.so", 196608},
    {"user1/fonts/ascii.fnt", 8192},     {"user1/Desktop/pay.desktop", 231},
    {"user1/pay/pay.bin", 307200},       {"user1/pay/res/logo.bmp", 15414},
};

}  // namespace

bool FS_NODE::IsDirectory() const
{
    return type == ENTRY_TYPE_DIRECTORY;
}

TerminalFileSystem::TerminalFileSystem()
{
    Reset("empty");
}

void TerminalFileSystem::Reset(const std::string& preset)
{
    // Clearing root_ frees the whole user tree; the user directories are then recreated in the
    // order user0..user15.
    root_.children.clear();
    root_.type = ENTRY_TYPE_DIRECTORY;
    systemFiles_.clear();
    for (int i = 0; i < kUserDirectories; ++i)
        root_.children.push_back(MakeDirectory("user" + std::to_string(i)));
    // Any preset other than "standard" leaves only the empty user directories.
    if (preset == "standard") {
        for (const PRESET_FILE& file : kStandardFiles)
            AddUserFile(file.path, EntryTypeForPath(file.path), file.size, {});
    }
}

bool TerminalFileSystem::SplitPath(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    size_t pos = 0;
    // pos runs up to the size so the text after the last separator is taken; "user0//lib\" gives
    // user0 and lib, and "" gives no names, which stands for the root.
    while (pos <= path.size()) {
        size_t slash = path.find_first_of(kSeparators, pos);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(pos, slash - pos);
        if (name == "." || name == "..")
            return false;
        if (!name.empty())
            names.push_back(std::move(name));
        pos = slash + 1;
    }
    return true;
}

FS_NODE* TerminalFileSystem::FindNode(const std::vector<std::string>& names) const
{
    // The root is a member, so this const method casts away const to return a node that callers
    // such as Remove can change.
    FS_NODE* node = const_cast<FS_NODE*>(&root_);
    for (const std::string& name : names) {
        // A file in the middle of the path ends the walk with nullptr.
        node = node->IsDirectory() ? FindChild(*node, name) : nullptr;
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

bool TerminalFileSystem::List(const std::string& path, std::vector<LISTED_ENTRY>& entries) const
{
    std::vector<std::string> names;
    if (!SplitPath(path, names))
        return false;
    const FS_NODE* dir = FindNode(names);
    if (dir == nullptr || !dir->IsDirectory())
        return false;
    // Appends to entries without clearing it, in creation order.
    for (const auto& child : dir->children)
        entries.push_back({child->type, child->name});
    return true;
}

const FS_NODE* TerminalFileSystem::FindUserFile(const std::string& path) const
{
    std::vector<std::string> names;
    // An empty name list is the root, which is never a file.
    if (!SplitPath(path, names) || names.empty())
        return nullptr;
    const FS_NODE* node = FindNode(names);
    return node != nullptr && !node->IsDirectory() ? node : nullptr;
}

const FS_NODE* TerminalFileSystem::FindSystemFile(const std::string& name) const
{
    for (const auto& file : systemFiles_) {
        if (file->name == name)
            return file.get();
    }
    return nullptr;
}

bool TerminalFileSystem::AddUserFile(const std::string& path, uint8_t type, uint64_t size,
                                     const std::string& sha1)
{
    std::vector<std::string> names;
    if (!SplitPath(path, names) || names.empty() || type == ENTRY_TYPE_DIRECTORY)
        return false;
    FS_NODE* dir = &root_;
    // Every name but the last must be a directory and is created when missing. A new directory has
    // no children, so every later lookup also creates. A clash with an existing file can therefore
    // only happen before anything was created.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        FS_NODE* next = FindChild(*dir, names[i]);
        if (next == nullptr) {
            dir->children.push_back(MakeDirectory(names[i]));
            next = dir->children.back().get();
        } else if (!next->IsDirectory()) {
            return false;
        }
        dir = next;
    }
    FS_NODE* file = FindChild(*dir, names.back());
    if (file != nullptr && file->IsDirectory())
        return false;
    // An existing file keeps its place in the listing order; only its type, size and digest are
    // overwritten.
    if (file == nullptr) {
        dir->children.push_back(std::make_unique<FS_NODE>());
        file = dir->children.back().get();
        file->name = names.back();
    }
    file->type = type;
    file->size = size;
    file->sha1 = sha1;
    return true;
}

bool TerminalFileSystem::CanAddUserFile(const std::string& path) const
{
    std::vector<std::string> names;
    if (!SplitPath(path, names) || names.empty())
        return false;
    const FS_NODE* node = &root_;
    for (size_t i = 0; i < names.size(); ++i) {
        node = FindChild(*node, names[i]);
        if (node == nullptr)
            return true;  // the rest is created
        const bool last = i + 1 == names.size();
        // Each earlier name must be a directory and the last must not be: for user0/demo/demo.bin,
        // demo being a file or demo.bin being a directory both give false.
        if (node->IsDirectory() == last)
            return false;
    }
    return true;
}

void TerminalFileSystem::AddSystemFile(const std::string& name, uint64_t size,
                                       const std::string& sha1)
{
    // System files sit in a flat list keyed by the whole name, which is not split; a new one keeps
    // the default type.
    FS_NODE* file = const_cast<FS_NODE*>(FindSystemFile(name));
    if (file == nullptr) {
        systemFiles_.push_back(std::make_unique<FS_NODE>());
        file = systemFiles_.back().get();
        file->name = name;
    }
    file->size = size;
    file->sha1 = sha1;
}

int TerminalFileSystem::Remove(const std::string& path)
{
    std::vector<std::string> names;
    if (!SplitPath(path, names))
        return -1;
    // The root path, such as "" or "/", clears the whole user space.
    if (names.empty())
        return RemoveAllUserFiles();
    FS_NODE* node = FindNode(names);
    if (node == nullptr)
        return -1;
    // A top-level userN is emptied and kept; the count covers only what it held.
    if (names.size() == 1 && IsUserDirectoryName(names[0]))
        return EmptyDirectory(*node);
    names.pop_back();
    // Never null, because node was reached through this parent.
    FS_NODE* parent = FindNode(names);
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if (it->get() == node) {
            const int removed = 1 + CountEntries(*node);
            parent->children.erase(it);
            return removed;
        }
    }
    return -1;
}

int TerminalFileSystem::RemoveAllUserFiles()
{
    int removed = 0;
    auto& top = root_.children;
    for (auto it = top.begin(); it != top.end();) {
        // A top-level entry that is not a user directory, including a file named userN, is removed
        // together with everything it holds.
        if ((*it)->IsDirectory() && IsUserDirectoryName((*it)->name)) {
            removed += EmptyDirectory(**it);
            ++it;
        } else {
            removed += 1 + CountEntries(**it);
            it = top.erase(it);
        }
    }
    return removed;
}

uint64_t TerminalFileSystem::UsedBytes() const
{
    // User files plus system files; directories add nothing.
    uint64_t total = SumSizes(root_);
    for (const auto& file : systemFiles_)
        total += file->size;
    return total;
}

uint8_t EntryTypeForPath(const std::string& path)
{
    std::vector<std::string> names;
    // Only paths of at least three names that start with a user directory get a special type, so
    // user0/x.bin is a plain file.
    if (!TerminalFileSystem::SplitPath(path, names) || names.size() < 3 ||
        !IsUserDirectoryName(names[0]))
        return ENTRY_TYPE_FILE;
    const std::string& folder = names[1];
    // The folder decides at any depth: user0/lib/sub/x is also a library.
    if (folder == "lib")
        return ENTRY_TYPE_LIBRARY;
    if (folder == "fonts")
        return ENTRY_TYPE_FONT;
    if (folder == "Desktop")
        return ENTRY_TYPE_DESKTOP;
    const std::string& name = names.back();
    // The size check keeps a name that is just ".bin" out; user0/demo/demo.bin is an application,
    // while user0/demo/sub/demo.bin and user1/pay/res/logo.bmp are plain files.
    const bool binary = name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0;
    return names.size() == 3 && binary ? ENTRY_TYPE_APPLICATION : ENTRY_TYPE_FILE;
}
