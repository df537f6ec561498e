#pragma once
#include "common/uniquefd.h"

#include <string>

// Well-known places of the file system.

// The tool's home directory (see toolhome.h), ending with a path separator; empty when there
// is none.
std::string ProgramDirectory();

// The system's directory for temporary files ($TMPDIR, else /tmp), ending with a separator,
// so that a prefix test against it cannot match a sibling such as "/tmpdata".
std::string TempDirectory();

// A new, uniquely named, empty file in TempDirectory() whose name starts with the prefix.
// The file is open for reading and writing. On failure path is empty and fd invalid.
struct TempFile {
    std::string path;
    UniqueFd fd;
};
TempFile CreateTempFile(const std::string& prefix = "Temp");

// The file-name part of a path (after the last '/'); the whole text when there is none.
std::string FileNamePart(const std::string& path);
