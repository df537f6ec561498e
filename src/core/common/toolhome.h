#pragma once
#include <string>

// The tool's home directory: where the settings file, logs, Result.txt and the side files live.
// $TDTOOL_HOME when set; else the executable's directory when writable; else
// $XDG_DATA_HOME/tdtool (or ~/.local/share/tdtool). The directory is created when missing.
std::string ToolHome();

// Full path of a file inside the tool's home.
std::string ToolHomeFile(const std::string& name);

// The settings file, "tdtool.ini" in the tool's home.
std::string SettingsFilePath();
