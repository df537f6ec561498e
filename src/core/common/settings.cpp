/*
 * Reads and writes INI-style settings through SimpleIni, parsing the file afresh on every call
 * under one process-wide mutex. A call that names no file reads the tool's settings file and falls
 * back to the system settings file for missing keys and sections. Writes load the file, change it
 * and save it through a temporary file that is renamed over the target. Section listings use
 * SectionEntries for file order and first occurrence, then add the system file's extras after the
 * user's own through AppendMissingEntries and AppendMissingSections.
 */
#include "common/settings.h"

#include "common/toolhome.h"

// Values are carried as the bytes they came with (no wide-character conversion).
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_set>
#include <unistd.h>

namespace {

// Serialises each load, change and save against readers within this process; other processes are
// not held off by it.
std::mutex g_settingsMutex;

std::string ResolvePath(const std::string& file)
{
    // SettingsFilePath is itself empty when no tool home is available.
    return file.empty() ? SettingsFilePath() : file;
}

// The line-wide defaults under the tool's own settings file: read when the file asked for is
// the tool's settings file and it lacks the key or section.
bool UsesSystemDefaults(const std::string& file)
{
    // Only calls naming no file get the fallback: an explicit path, even to the tool's own file,
    // is read alone. An empty SystemSettingsFilePath turns the fallback off.
    return file.empty() && !SystemSettingsFilePath().empty();
}

// Multi-key mode keeps duplicates so that GetValue returns the first occurrence.
void Load(CSimpleIniA& ini, const std::string& path)
{
    ini.SetUnicode(true);
    ini.SetMultiKey(true);
    // A missing or unreadable file leaves ini empty, so reads return their defaults and writes
    // start a new file.
    ini.LoadFile(path.c_str());
}

bool SaveAtomically(CSimpleIniA& ini, const std::string& path)
{
    // The process id keeps two processes from sharing a temporary name. The rename then swaps the
    // whole file in one step, so readers see either the old file or the new one.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    // false writes no byte-order mark.
    if (ini.SaveFile(tmp.c_str(), false) < 0) {
        std::remove(tmp.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

std::string Lower(const char* text)
{
    // Only ASCII letters fold; UTF-8 bytes of other scripts stay as they are and compare exactly.
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The section's key=value pairs in file order, the first occurrence of each key (keys compare
// ignoring case), from the parsed file: one pass over the section.
std::vector<std::pair<std::string, std::string>> SectionEntries(const CSimpleIniA& ini, const char* section)
{
    std::vector<std::pair<std::string, std::string>> result;
    const CSimpleIniA::TKeyVal* keys = ini.GetSection(section);
    if (!keys)
        return result;
    // The section's map is ordered by key, not by position. Copying it to a vector and sorting by
    // LoadOrder restores file order, and stable_sort keeps the order of equal entries.
    std::vector<std::pair<CSimpleIniA::Entry, const char*>> items(keys->begin(), keys->end());
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return CSimpleIniA::Entry::LoadOrder()(a.first, b.first);
    });
    std::unordered_set<std::string> seen;
    for (const auto& [key, value] : items)
        if (seen.insert(Lower(key.pItem)).second)
            result.emplace_back(key.pItem, value ? value : "");
    return result;
}

// Adds the entries of extra whose keys entries lacks (keys compare ignoring case), in order.
void AppendMissingEntries(std::vector<std::pair<std::string, std::string>>& entries,
                          std::vector<std::pair<std::string, std::string>> extra)
{
    std::unordered_set<std::string> seen;
    for (const auto& [key, value] : entries)
        seen.insert(Lower(key.c_str()));
    for (auto& entry : extra)
        if (seen.insert(Lower(entry.first.c_str())).second)
            entries.push_back(std::move(entry));
}

// Adds the line-wide file's sections to result: keys a section of result lacks, and whole
// sections result does not have (names compare ignoring case).
void AppendMissingSections(std::vector<SETTING_SECTION>& result, const CSimpleIniA& system)
{
    CSimpleIniA::TNamesDepend sections;
    system.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& section : sections) {
        // Skips the unnamed section, which holds keys written before the first header.
        if (section.pItem[0] == '\0')
            continue;
        auto entries = SectionEntries(system, section.pItem);
        auto same = std::find_if(result.begin(), result.end(), [&](const SETTING_SECTION& s) {
            // [Net] in the user's file and [NET] in the system file merge into one entry, keeping
            // the user's spelling.
            return Lower(s.name.c_str()) == Lower(section.pItem);
        });
        if (same != result.end())
            AppendMissingEntries(same->entries, std::move(entries));
        else
            result.push_back({section.pItem, std::move(entries)});
    }
}

} // namespace

std::string ReadSettingText(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    // A nullptr default separates a missing key from an empty one, so a line Key= with nothing
    // after it returns "" and does not fall back.
    const char* value = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (value)
        return value;
    if (UsesSystemDefaults(file)) {
        CSimpleIniA system;
        Load(system, SystemSettingsFilePath());
        if (const char* systemValue = system.GetValue(section.c_str(), key.c_str(), nullptr))
            return systemValue;
    }
    return def;
}

int ReadSettingInt(const std::string& section, const std::string& key, int def,
                   const std::string& file)
{
    std::string text = ReadSettingText(section, key, "", file);
    if (text.empty())
        return def;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, and any trailing text rejects
    // the value: "12" gives 12, "0x10" gives 16, "12abc" gives def.
    return (end && *end == '\0') ? static_cast<int>(value) : def;
}

bool ReadSettingBool(const std::string& section, const std::string& key, bool def,
                     const std::string& file)
{
    // Any non-zero number is true; text that is not a number gives def.
    return ReadSettingInt(section, key, def ? 1 : 0, file) != 0;
}

bool WriteSettingText(const std::string& section, const std::string& key,
                      const std::string& value, const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    std::string path = ResolvePath(file);
    CSimpleIniA ini;
    Load(ini, path);
    // The last argument replaces the first occurrence of the key instead of adding another one
    // behind it, where reads, which take the first occurrence, would never see it.
    ini.SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr, true);
    return SaveAtomically(ini, path);
}

bool WriteSettingInt(const std::string& section, const std::string& key, int value,
                     const std::string& file)
{
    return WriteSettingText(section, key, std::to_string(value), file);
}

bool WriteSettingBool(const std::string& section, const std::string& key, bool value,
                      const std::string& file)
{
    return WriteSettingText(section, key, value ? "1" : "0", file);
}

bool EraseSettingSection(const std::string& section, const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    std::string path = ResolvePath(file);
    CSimpleIniA ini;
    Load(ini, path);
    // A null key deletes the whole section; the file is saved even when the section was absent.
    ini.Delete(section.c_str(), nullptr);
    return SaveAtomically(ini, path);
}

std::vector<std::pair<std::string, std::string>> ReadSettingSection(const std::string& section,
                                                                    const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    std::vector<std::pair<std::string, std::string>> result;
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    result = SectionEntries(ini, section.c_str());
    if (UsesSystemDefaults(file)) {
        CSimpleIniA system;
        Load(system, SystemSettingsFilePath());
        // Only keys the user's section lacks come from the system file, and they follow the user's
        // own keys.
        AppendMissingEntries(result, SectionEntries(system, section.c_str()));
    }
    return result;
}

std::vector<std::string> ReadSettingSectionNames(const std::string& file)
{
    std::vector<std::string> names;
    // Built on ReadSettingFile, so the names include sections found only in the system file, after
    // the user's sections.
    for (SETTING_SECTION& section : ReadSettingFile(file))
        names.push_back(std::move(section.name));
    return names;
}

std::vector<SETTING_SECTION> ReadSettingFile(const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<SETTING_SECTION> result;
    std::unordered_set<std::string> seen;
    for (const auto& section : sections) {
        // A name already seen, ignoring case, is skipped, so each section is listed once, at its
        // first position.
        if (section.pItem[0] == '\0' || !seen.insert(Lower(section.pItem)).second)
            continue;
        result.push_back({section.pItem, SectionEntries(ini, section.pItem)});
    }
    if (UsesSystemDefaults(file)) {
        CSimpleIniA system;
        Load(system, SystemSettingsFilePath());
        AppendMissingSections(result, system);
    }
    return result;
}
