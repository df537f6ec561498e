#pragma once
#include <string>

// The tool's home directory: where the settings file, logs, Result.txt and the side files live,
// and where the device library is looked for. $TDTOOL_HOME when set; else the executable's
// directory when it is writable, private and not a system directory (an installed tool keeps no
// files in /usr/bin, even when run as root); else $XDG_DATA_HOME/tdtool (or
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

// The line-wide settings read under the tool's own settings file: $TDTOOL_SYSTEM_SETTINGS when
// set (empty: none), else /etc/tdtool/tdtool.ini.
std::string SystemSettingsFilePath();
