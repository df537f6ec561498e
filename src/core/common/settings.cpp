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

} // namespace

std::string ReadSettingText(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    const char* value = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    return value ? std::string(value) : def;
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
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section.c_str(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& k : keys) {
        bool seen = false;
        for (const auto& [name, v] : result)
            if (strcasecmp(name.c_str(), k.pItem) == 0)
                seen = true;
        if (seen)
            continue;
        const char* value = ini.GetValue(section.c_str(), k.pItem, "");
        result.emplace_back(k.pItem, value ? value : "");
    }
    return result;
}

std::vector<std::string> ReadSettingSectionNames(const std::string& file)
{
    std::lock_guard lock(g_settingsMutex);
    CSimpleIniA ini;
    Load(ini, ResolvePath(file));
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> result;
    for (const auto& section : sections) {
        bool seen = false;
        for (const auto& name : result)
            seen = seen || strcasecmp(name.c_str(), section.pItem) == 0;
        if (!seen && section.pItem[0] != '\0')
            result.emplace_back(section.pItem);
    }
    return result;
}
