#pragma once
// Certificate files are named after data from a terminal or a workbook (a merchant number, a
// serial number). Such a name is reduced to a plain base name before it touches the file
// system, so that nothing is ever written outside the chosen certificate folder.
#include <string>

// The last component of name after any "/" or "\\" and without a drive prefix ("C:"), with
// control characters and the characters Windows forbids in names (<>:"|?*) replaced by "_".
// Empty when nothing usable remains ("", ".", "..", "C:\\"); the caller then refuses the name.
std::string SafeBaseName(const std::string& name);
