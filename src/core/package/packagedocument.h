#pragma once
#include "common/sha256.h"
#include "common/uniquefd.h"
#include "package/packageui.h"
#include "package/tasktree.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The open download package: its file, path, digest and option, and the task tree that shows
// and edits its content. Owned by the main window (or the command line); user-interface
// thread only.
class PackageDocument {
public:
    explicit PackageDocument(PackageUi& ui);
    ~PackageDocument();
    PackageDocument(const PackageDocument&) = delete;
    PackageDocument& operator=(const PackageDocument&) = delete;

    TaskTree& Tree() { return tree_; }
    const TaskTree& Tree() const { return tree_; }

    // Closes the current package and resets the tree, then reads the package at path into
    // the tree. An empty path only closes. Failures are shown; they leave no package open and
    // an empty tree.
    bool OpenPackage(const std::string& path);

    // Writes the tree as a package at path and seals it. On success the package is open at path
    // and the tree is not modified; on failure the tree is unchanged and still modified.
    bool SavePackage(const std::string& path);

    // Handles files and folders dropped on the tree. nodeUnderCursor (may be null) becomes the
    // selection; a file node passes the drop on to its parent.
    void AddDroppedPaths(TASK_NODE* nodeUnderCursor, const std::vector<std::string>& paths);

    // One dropped path with its target (may be null): a folder (or a symbolic link to one)
    // becomes an application directory with its content (a folder reached again through links
    // is reported and skipped), a ".pkg" file is opened, any other file goes through AddFileToTree.
    // Returns false when a package was opened, which replaces the tree (target is gone).
    bool AddDroppedPath(TASK_NODE* target, const std::string& path);

    const std::string& PackagePath() const { return packagePath_; }
    const std::string& PackageFileName() const { return packageFileName_; }
    const std::string& DigestText() const { return digestText_; }
    bool IsOpen() const { return !packagePath_.empty(); }

    // The "delete all applications" option (check box chkRebuildFileSys).
    bool DeleteAllApps() const { return deleteAllApps_; }
    void SetDeleteAllApps(bool value);

private:
    void ClosePackageFile();
    void ShowDigest(const Sha256Digest* digest);
    bool HandleDroppedFolder(TASK_NODE* target, const std::string& path);
    bool HandleDroppedPackage(const std::string& path);

    // Device and inode of a folder.
    using FolderIdentity = std::pair<dev_t, ino_t>;

    PackageUi& ui_;
    TaskTree tree_;
    std::vector<FolderIdentity> foldersBeingAdded_;  // the folders of the drop being walked
    UniqueFd packageFile_;
    std::string packagePath_;
    std::string packageFileName_;
    std::string digestText_;
    std::string extractFolder_;  // the open package's extracted files, removed with the package
    bool deleteAllApps_ = false;
};
