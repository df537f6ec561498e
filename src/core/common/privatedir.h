#pragma once
// Folders from which the tool may read its settings and load code: only folders no other user
// can change. A folder qualifies when it and every folder above it belong to this user or to
// root, and none of them can be written by a group or by everyone, except that a folder above
// may be a shared one with the sticky bit (such as /tmp), where others cannot rename or remove
// what is not theirs.
#include <string>

// True when path (a folder; symbolic links resolved) qualifies; otherwise why contains the
// folder at fault and the reason, in words.
bool IsPrivateDirectory(const std::string& path, std::string& why);

// True when the file at path may be loaded: it is a regular file that belongs to this user or
// to root, no group or other user can write it, and its folder qualifies as above.
bool IsPrivateFile(const std::string& path, std::string& why);

// Creates path and any missing folders above it with mode 0700. False when it cannot.
bool MakePrivateDirectories(const std::string& path);
