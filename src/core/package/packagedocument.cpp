/*
 * Connects a package file on disk to the task tree. Opening reads a package into extracted files
 * and tree nodes. Saving turns the tree back into content and writes a sealed package. Drops add
 * folders, files or whole packages. The document keeps the open descriptor, path, digest text and
 * extract folder in step, and every open first tears down the tree and the previous extract
 * folder. Dropped folders are walked recursively through AddDroppedPath, with foldersBeingAdded_
 * as a stack of device/inode pairs that stops link loops.
 */
#include "package/packagedocument.h"

#include "common/places.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "package/packagereader.h"
#include "package/storedname.h"
#include "package/packagetree.h"
#include "package/packagewriter.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using enum StringId;
namespace fs = std::filesystem;

PackageDocument::PackageDocument(PackageUi& ui) : ui_(ui), tree_(ui) {}

PackageDocument::~PackageDocument()
{
    tree_.ResetTaskTree();
    RemoveExtractFolder(extractFolder_);
}

void PackageDocument::SetDeleteAllApps(bool value)
{
    deleteAllApps_ = value;
    ui_.ShowDeleteAllApps(value);
}

void PackageDocument::ClosePackageFile()
{
    packageFile_.Reset();
}

void PackageDocument::ShowDigest(const Sha256Digest* digest)
{
    digestText_ = digest ? BytesToHex(digest->data(), digest->size()) : std::string();
    ui_.ShowPackageDigest(digest ? StrPrintf(LoadStr(S_PKG_FILE_HASH_VALUE), digestText_.c_str())
                                 : std::string());
}

// The previous package goes first, even when the path is empty or the read then fails, so a failed
// open leaves nothing open.
bool PackageDocument::OpenPackage(const std::string& path)
{
    ClosePackageFile();
    tree_.ResetTaskTree();
    RemoveExtractFolder(extractFolder_);
    extractFolder_.clear();
    packagePath_.clear();
    packageFileName_.clear();
    ShowDigest(nullptr);
    if (path.empty()) {
        ui_.ShowPackagePath("");
        tree_.SetModified(false);
        return true;
    }

    PackageContent content;
    PackageReadResult read = ReadPackageFile(path, content);
    // ReadPackageFile leaves error empty for several failures, such as a foreign magic or a digest
    // mismatch; a generic open-failed message naming the path is shown then.
    if (!read.ok) {
        tree_.ResetTaskTree();
        tree_.SetModified(false);
        ui_.ShowPackagePath("");
        ui_.ShowError(!read.error.empty()
                          ? read.error
                          : StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), path.c_str()));
        return false;
    }
    extractFolder_ = read.extractFolder;
    ShowDigest(&read.digest);
    SetDeleteAllApps(read.deleteAllApps);
    AddPackageContentToTree(tree_, content);
    packageFile_ = std::move(read.file);
    packagePath_ = path;
    packageFileName_ = FileNamePart(path);
    ui_.ShowPackagePath(path);
    tree_.SetModified(false);
    return true;
}

bool PackageDocument::SavePackage(const std::string& path)
{
    ClosePackageFile();
    PackageContent content = PackageContentOfTree(tree_, deleteAllApps_);
    PackageWriteResult written =
        WritePackageFile(path, content, [this](const std::string& message) { ui_.ShowError(message); });
    if (!written.ok) {
        ui_.ShowError(written.error);
        return false;
    }
    packageFile_ = std::move(written.file);
    packagePath_ = path;
    packageFileName_ = FileNamePart(path);
    ShowDigest(&written.digest);
    tree_.SetModified(false);
    ui_.ShowPackagePath(path);
    ui_.ShowInformation(LoadStr(S_SAVE_SUCCES));
    return true;
}

void PackageDocument::AddDroppedPaths(TASK_NODE* nodeUnderCursor, const std::vector<std::string>& paths)
{
    if (nodeUnderCursor)
        tree_.Select(nodeUnderCursor);
    TASK_NODE* target = tree_.Selected();
    if (target && IsDirectoryFileKind(target->data.kind))
        target = target->Parent();
    for (const std::string& path : paths) {
        // AddDroppedPath returns false once a dropped package has replaced the tree, so target is
        // cleared and no stale node is used; the remaining paths go in with a null target.
        if (!AddDroppedPath(target, path))
            target = nullptr;
        if (target)
            tree_.ExpandAll(target);
    }
}

bool PackageDocument::AddDroppedPath(TASK_NODE* target, const std::string& path)
{
    // A symbolic link to a folder stands for the folder, as it does for the operator.
    std::error_code ec;
    if (fs::is_directory(fs::status(path, ec)))
        return HandleDroppedFolder(target, path);
    std::string name = FileNamePart(path);
    // The length test requires at least one character before ".pkg", so a file named just ".pkg"
    // is added as an ordinary file.
    if (name.size() >= 5 && EndsWithNoCase(name, ".pkg"))
        return HandleDroppedPackage(path);
    tree_.AddFileToTree(target, path);
    return true;
}

bool PackageDocument::HandleDroppedFolder(TASK_NODE* target, const std::string& path)
{
    if (!target || (target->data.kind != NODE_APP_DIRECTORY && !IsUserDirectoryKind(target->data.kind)))
        return true;
    // For "/a/b/" the normalised path keeps its trailing separator and its filename is empty, so
    // the name comes from the parent path, giving "b".
    std::string folderName = fs::path(path).lexically_normal().filename().string();
    if (folderName.empty())
        folderName = fs::path(path).lexically_normal().parent_path().filename().string();
    // Links can lead back into a folder being added; such a folder is reported and skipped.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true;
    const FolderIdentity identity{st.st_dev, st.st_ino};
    // Only folders on the current recursion stack count, so the same folder dropped twice side by
    // side is still added twice.
    if (std::find(foldersBeingAdded_.begin(), foldersBeingAdded_.end(), identity) != foldersBeingAdded_.end()) {
        ui_.ShowError(StrPrintf(LoadStr(S_LINK_LOOP_FMT), path.c_str()));
        return true;
    }
    std::string storedName, error;
    if (!StoredNameOf(folderName, storedName, error)) {
        ui_.ShowError(error);
        return true;
    }
    TASK_NODE* dir = tree_.EnsureAppDirectory(target, storedName);
    if (!dir)
        return true;
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec))
        entries.push_back(entry.path().string());
    std::sort(entries.begin(), entries.end());
    foldersBeingAdded_.push_back(identity);
    bool treeKept = true;
    // Once a nested entry has opened a package the tree is gone, so the walk stops and false is
    // passed up.
    for (const std::string& entry : entries)
        if (!(treeKept = AddDroppedPath(dir, entry)))
            break;
    foldersBeingAdded_.pop_back();
    return treeKept;
}

bool PackageDocument::HandleDroppedPackage(const std::string& path)
{
    if (tree_.Modified() && !ui_.AskYesNo(LoadStr(S_FILE_MODIFY_SAVE), true))
        return true;
    // OpenPackage shows its own errors; false is returned even when it fails, because it has reset
    // the tree either way.
    OpenPackage(path);
    return false;
}
