#pragma once
#include "package/packagecontent.h"
#include "package/tasktree.h"

// Conversion between the task tree and package content.

// What the tree would write: the firmware (first child of its group), the start logos in
// order, the configuration file, and per user directory its "lib", "fonts" and "Desktop"
// files and, depth-first through its application directories, every other file.
PackageContent PackageContentOfTree(const TaskTree& tree, bool deleteAllApps);

// Puts content read from a package into the tree with the placement operations, always with
// the user code of the record's user block. The nodes take over the temporary files; a file
// that cannot be placed (its name is taken by a directory) is reported and deleted.
void AddPackageContentToTree(TaskTree& tree, const PackageContent& content);
