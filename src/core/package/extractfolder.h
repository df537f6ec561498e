#pragma once
// Private folders for the files taken out of an opened package: one folder per open, in the
// temporary directory, named "tdtool-pkg-<pid>-XXXXXX" and readable by this user only. The
// folder goes when the package is closed or fails to open, when the process exits or is ended
// by SIGINT or SIGTERM; a folder left by a process that was killed outright is removed the next
// time any run opens a package.
#include <string>

// Creates and registers a new folder; empty when it cannot be created. Stale folders are
// removed first; the first call in a process installs the exit and signal clean-up.
std::string CreateExtractFolder();

// Removes the folder with the files in it and forgets it. Nothing happens for "".
void RemoveExtractFolder(const std::string& path);

// Removes the folders of processes that no longer run.
void RemoveStaleExtractFolders();
