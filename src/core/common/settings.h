#pragma once
#include <string>
#include <utility>
#include <vector>

// Settings access with profile semantics: sections and keys compare ignoring case, the first
// occurrence of a key wins, and the file is read again on every access so that several
// windows and threads always see the latest values. An empty file name means the settings
// file in the tool's home. Writes replace the file atomically.

std::string ReadSettingText(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file = "");
int ReadSettingInt(const std::string& section, const std::string& key, int def,
                   const std::string& file = "");
bool ReadSettingBool(const std::string& section, const std::string& key, bool def,
                     const std::string& file = "");

bool WriteSettingText(const std::string& section, const std::string& key,
                      const std::string& value, const std::string& file = "");
bool WriteSettingInt(const std::string& section, const std::string& key, int value,
                     const std::string& file = "");
bool WriteSettingBool(const std::string& section, const std::string& key, bool value,
                      const std::string& file = "");
bool EraseSettingSection(const std::string& section, const std::string& file = "");

// All key=value pairs of a section in file order (first occurrence of each key).
std::vector<std::pair<std::string, std::string>> ReadSettingSection(const std::string& section,
                                                                    const std::string& file = "");

// The names of all sections in file order (first occurrence of each name).
std::vector<std::string> ReadSettingSectionNames(const std::string& file = "");

// Every section with its pairs, in file order, from one reading of the file: for side files of
// many sections, which would be read once per section otherwise.
struct SETTING_SECTION {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};
std::vector<SETTING_SECTION> ReadSettingFile(const std::string& file = "");
