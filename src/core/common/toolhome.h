#pragma once
#include <string>

// The tool's home directory: where the settings file, logs, Result.txt and the side files live.
// $TDTOOL_HOME when set; else the executable's directory when writable and not a system
// directory (an installed tool keeps no files in /usr/bin, even when run as root); else
// $XDG_DATA_HOME/tdtool (or ~/.local/share/tdtool). The directory is created when missing.
std::string ToolHome();

// Full path of a file inside the tool's home.
std::string ToolHomeFile(const std::string& name);

// The settings file, "tdtool.ini" in the tool's home.
std::string SettingsFilePath();

// The line-wide settings read under the tool's own settings file: $TDTOOL_SYSTEM_SETTINGS when
// set (empty: none), else /etc/tdtool/tdtool.ini.
std::string SystemSettingsFilePath();
