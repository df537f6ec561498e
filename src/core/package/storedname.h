#pragma once
// Which names may go into a package. A stored name becomes a path on the terminal (and on
// this machine when a file is exported), so a name that climbs (".."), starts at the root,
// carries a backslash (a separator on the other platform) or a control character is refused
// where it enters: when the operator adds it and when a package is read.
#include <string>
#include <string_view>

// One file or directory name: not empty, not "." or "..", no "/" or "\", no NUL and no other
// control character (0x01-0x1F, 0x7F).
bool IsSafeEntryName(std::string_view name);

// A stored application file path "dir/sub/name": relative, its parts separated by single "/",
// each part a safe entry name.
bool IsSafeStoredPath(std::string_view path);

// The stored form of a name the operator gave (a local file or folder name, a typed name):
// its bytes in the code page. A local name that is not UTF-8 came from a system of that code
// page and keeps its bytes when they are valid there. False with an error text naming the
// character the code page cannot carry.
bool StoredNameOf(std::string_view name, std::string& stored, std::string& error);
