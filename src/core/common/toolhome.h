#pragma once
#include <string>

// The tool's home directory: where the settings file, logs, Result.txt and the side files live,
// and where the device library is looked for. $TDTOOL_HOME when set; else the executable's
// directory when it is writable and private; else $XDG_DATA_HOME/tdtool (or
// ~/.local/share/tdtool, ~ from $HOME or the user database), created with mode 0700. The home
// is used only when no other user can change it (privatedir.h): settings and code are never
// read from a folder others can write. Empty when no such folder is available.
std::string ToolHome();

// Why ToolHome() is empty, for the message that refuses to run; empty when a home is there.
std::string ToolHomeProblem();

// Full path of a file inside the tool's home; empty when there is no home.
std::string ToolHomeFile(const std::string& name);

// The settings file, "tdtool.ini" in the tool's home.
std::string SettingsFilePath();
