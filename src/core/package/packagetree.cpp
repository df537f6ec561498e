/*
 * Converts between the task tree and the PackageContent that the package reader and writer use, in
 * both directions. PackageContentOfTree walks the fixed groups and every user directory, turning
 * each file node into an entry that pairs its stored name with its local path.
 * AddPackageContentToTree goes the other way: it finds or creates the user and application
 * directories, then hands each file to TaskTree::PlaceFile. When a file cannot be placed, its
 * local file is unlinked so that no temporary file is left over.
 */
#include "package/packagetree.h"

#include <unistd.h>

namespace {

// The name is what goes into the package; the path is where the data is read from.
PackageFileEntry EntryOf(const TASK_NODE* node)
{
    return {node->data.name, node->data.path};
}

// Only direct children are scanned. A null folder gives an empty list, because the loop tests
// folder before it calls ChildCount.
std::vector<PackageFileEntry> FilesOfKind(const TASK_NODE* folder, int32_t kind)
{
    std::vector<PackageFileEntry> files;
    for (size_t i = 0; folder && i < folder->ChildCount(); ++i)
        if (folder->Child(i)->data.kind == kind)
            files.push_back(EntryOf(folder->Child(i)));
    return files;
}

// Files of kinds 10, 12 and 13 below dir, depth-first in tree order through application
// directories only.
void CollectAppFiles(const TASK_NODE* dir, std::vector<PackageAppFile>& files)
{
    // The walk recurses only into application directories, so the "lib", "Desktop" and "fonts"
    // folders are skipped because their kinds are not matched. Example: an application "x" in
    // directory "b" under directory "a" gets pathName "a/b/x", since RelativeDirPath of "b" is
    // "a/b/".
    for (size_t i = 0; i < dir->ChildCount(); ++i) {
        const TASK_NODE* child = dir->Child(i);
        int32_t kind = child->data.kind;
        if (kind == NODE_APP_DIRECTORY) {
            CollectAppFiles(child, files);
        } else if (kind == NODE_APPLICATION || kind == NODE_LIBRARY || kind == NODE_OTHER_FILE) {
            PackageAppFile app;
            app.pathName = RelativeDirPath(dir) + child->data.name;
            app.fileKind = static_cast<uint32_t>(kind);
            // Other files carry no CID, so 0 is stored whatever the node's extra holds.
            app.cid = kind == NODE_OTHER_FILE ? 0 : static_cast<uint32_t>(child->data.extra);
            app.file = EntryOf(child);
            files.push_back(std::move(app));
        }
    }
}

PackageUserBlock UserBlockOf(const TASK_NODE* dir)
{
    PackageUserBlock block;
    // The user code is the directory's own kind, 1000 + n.
    block.userCode = static_cast<uint32_t>(dir->data.kind);
    block.clearData = dir->data.clearData;
    // Only library nodes are taken from the "lib" folder; nodes of any other kind there are
    // skipped.
    const TASK_NODE* lib = TaskTree::FindChildByKind(dir, NODE_LIB_FOLDER);
    for (size_t i = 0; lib && i < lib->ChildCount(); ++i) {
        const TASK_NODE* node = lib->Child(i);
        if (node->data.kind == NODE_LIBRARY)
            block.libraries.push_back({EntryOf(node), static_cast<uint32_t>(node->data.extra)});
    }
    block.fonts = FilesOfKind(TaskTree::FindChildByKind(dir, NODE_FONTS_FOLDER), NODE_FONT_FILE);
    block.desktopFiles =
        FilesOfKind(TaskTree::FindChildByKind(dir, NODE_DESKTOP_FOLDER), NODE_DESKTOP_FILE);
    // Application files are gathered from the user directory itself and from its application
    // directories below it.
    CollectAppFiles(dir, block.appFiles);
    return block;
}

TaskFile FileOf(const PackageFileEntry& entry, int32_t kind, uint32_t extra)
{
    // The CID is narrowed back to the node's signed extra field.
    return {kind, static_cast<int32_t>(extra), entry.localPath, entry.name, true};
}

// Places a file; when it cannot be placed its temporary file goes.
void Place(TaskTree& tree, TASK_NODE* target, const TaskFile& file)
{
    // The target is null when a folder of the user directory is missing or when AppDirectoryOfPath
    // fails. The file is then unlinked just as when placement is refused.
    if (!target || !tree.PlaceFile(target, file))
        ::unlink(file.path.c_str());
}

// Splits "a/b/x" into directories and finds or creates them below dir; returns the last one.
TASK_NODE* AppDirectoryOfPath(TaskTree& tree, TASK_NODE* dir, const std::string& pathName)
{
    // Only the parts before the last slash are directories; the final part is the file name.
    // Example "a/b/x": finds or creates "a", then "b", and returns "b". Empty parts, as in "a//x"
    // or a leading slash, are skipped. A null result from EnsureAppDirectory ends the loop and
    // returns null.
    size_t start = 0;
    for (size_t slash; dir && (slash = pathName.find('/', start)) != std::string::npos;
         start = slash + 1) {
        std::string part = pathName.substr(start, slash - start);
        if (!part.empty())
            dir = tree.EnsureAppDirectory(dir, part);
    }
    return dir;
}

// Any unknown kind read from a package becomes an other file, so every record is placed as one of
// three kinds.
int32_t AppFileKind(uint32_t fileKind)
{
    if (fileKind == NODE_APPLICATION || fileKind == NODE_LIBRARY)
        return static_cast<int32_t>(fileKind);
    return NODE_OTHER_FILE;
}

} // namespace

PackageContent PackageContentOfTree(const TaskTree& tree, bool deleteAllApps)
{
    PackageContent content;
    content.deleteAllApps = deleteAllApps;
    // Only the first child of the firmware group is written.
    if (const TASK_NODE* firmware = tree.FirmwareNode())
        content.firmware = EntryOf(firmware);
    content.startLogos = FilesOfKind(tree.StartLogoGroup(), NODE_START_LOGO);
    if (const TASK_NODE* config = tree.ConfigFileNode())
        content.configFile = EntryOf(config);
    const TASK_NODE* users = tree.UserSpaceNode();
    // Only children whose kind is a user directory kind become user blocks, and they keep tree
    // order.
    for (size_t i = 0; i < users->ChildCount(); ++i)
        if (IsUserDirectoryKind(users->Child(i)->data.kind))
            content.users.push_back(UserBlockOf(users->Child(i)));
    return content;
}

void AddPackageContentToTree(TaskTree& tree, const PackageContent& content)
{
    if (content.firmware)
        Place(tree, tree.FirmwareGroup(), FileOf(*content.firmware, NODE_FIRMWARE_FILE, 0));
    for (const auto& logo : content.startLogos)
        Place(tree, tree.StartLogoGroup(), FileOf(logo, NODE_START_LOGO, 0));
    if (content.configFile)
        Place(tree, tree.ConfigGroup(), FileOf(*content.configFile, NODE_CONFIG_FILE, 0));
    for (const auto& user : content.users) {
        // An existing directory of that code is returned as it is, so a later block's clearData
        // does not change it. An invalid code gives null; FindChildByKind then gives null folders,
        // and Place unlinks every file of the block.
        TASK_NODE* dir = tree.EnsureUserDirectory(static_cast<int32_t>(user.userCode), user.clearData);
        TASK_NODE* lib = TaskTree::FindChildByKind(dir, NODE_LIB_FOLDER);
        TASK_NODE* fonts = TaskTree::FindChildByKind(dir, NODE_FONTS_FOLDER);
        TASK_NODE* desktop = TaskTree::FindChildByKind(dir, NODE_DESKTOP_FOLDER);
        for (const auto& l : user.libraries)
            Place(tree, lib, FileOf(l.file, NODE_LIBRARY, l.cid));
        for (const auto& f : user.fonts)
            Place(tree, fonts, FileOf(f, NODE_FONT_FILE, 0));
        for (const auto& d : user.desktopFiles)
            Place(tree, desktop, FileOf(d, NODE_DESKTOP_FILE, 0));
        for (const auto& a : user.appFiles) {
            int32_t kind = AppFileKind(a.fileKind);
            // The CID is dropped for other files, matching how PackageContentOfTree stores them.
            uint32_t cid = kind == NODE_OTHER_FILE ? 0 : a.cid;
            Place(tree, AppDirectoryOfPath(tree, dir, a.pathName), FileOf(a.file, kind, cid));
        }
    }
}
