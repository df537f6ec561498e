#include "common/settings.h"

#include "common/toolhome.h"

// Values are carried as the bytes they came with (no wide-character conversion).
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_settingsMutex;

std::string ResolvePath(const std::string& file)
{
    return file.empty() ? SettingsFilePath() : file;
}

// The line-wide defaults under the tool's own settings file: read when the file asked for is
// the tool's settings file and it lacks the key or section.
bool UsesSystemDefaults(const std::string& file)
{
    return file.empty() && !SystemSettingsFilePath().empty();
}

// Multi-key mode keeps duplicates so that GetValue returns the first occurrence.
void Load(CSimpleIniA& ini, const std::string& path)
{
    ini.SetUnicode(true);
    ini.SetMultiKey(true);
    ini.LoadFile(path.c_str());
}

bool SaveAtomically(CSimpleIniA& ini, const std::string& path)
{
    std::string tmp = path + ".tmp" + std::to_string(getpid());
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

// Adds the keys of a section that result does not hold yet (names compare case-insensitively),
// in the file's order, with their first values.
void AppendSectionKeys(CSimpleIniA& ini, const std::string& section,
                       std::vector<std::pair<std::string, std::string>>& result)
{
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section.c_str(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& k : keys) {
        bool seen = false;
        for (const auto& [name, v] : result)
            seen = seen || strcasecmp(name.c_str(), k.pItem) == 0;
        if (seen)
            continue;
        const char* value = ini.GetValue(section.c_str(), k.pItem, "");
        result.emplace_back(k.pItem, value ? value : "");
    }
}

void AppendSectionNames(CSimpleIniA& ini, std::vector<std::string>& result)
{
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& section : sections) {
        bool seen = false;
        for (const auto& name : result)
            seen = seen || strcasecmp(name.c_str(), section.pItem) == 0;
        if (!seen && section.pItem[0] != '\0')
            result.emplace_back(section.pItem);
    }
}

} // namespace

std::string ReadSettingText(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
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
    return (end && *end == '\0') ? static_cast<int>(value) : def;
}

bool ReadSettingBool(const std::string& section, const std::string& key, bool def,
                     const std::string& file)
{
    return ReadSettingInt(section, key, def ? 1 : 0, file) != 0;
}

bool WriteSettingText(const std::string& section, const std::string& key,
                      const std::string& value, const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    std::string path = ResolvePath(file);
    CSimpleIniA ini;
    Load(ini, path);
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
    AppendSectionKeys(ini, section, result);
    if (UsesSystemDefaults(file)) {
        CSimpleIniA system;
        Load(system, SystemSettingsFilePath());
        AppendSectionKeys(system, section, result);
    }
    return result;
}

std::vector<std::string> ReadSettingSectionNames(const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    std::vector<std::string> result;
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    AppendSectionNames(ini, result);
    if (UsesSystemDefaults(file)) {
        CSimpleIniA system;
        Load(system, SystemSettingsFilePath());
        AppendSectionNames(system, result);
    }
    return result;
}
