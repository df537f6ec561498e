/*
 * Looks up user-visible texts in the generated table by StringId and picks the Chinese or English
 * column by a process-wide language number. LoadLanguage changes that number only after checking
 * that every row has the chosen text, and LoadStr reads it.
 */
#include "common/strings.h"

#include "common/stringtable.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_activeLanguage{kLanguageBuiltIn};

const StringTableEntry& Entry(StringId id)
{
    int index = static_cast<int>(id);
    // An identifier outside the table falls back to row 0 instead of reading past the array.
    if (index < 0 || index >= kStringCount)
        index = 0;
    return kStringTable[index];
}

bool LanguageSetComplete(int language)
{
    for (const StringTableEntry& entry : kStringTable) {
        // Any language other than English checks the Chinese column, as LoadStrIn reads it.
        const char* text = language == kLanguageEnglish ? entry.english : entry.chinese;
        if (text == nullptr || *text == '\0')
            return false;
    }
    return true;
}

} // namespace

const char* LoadStrIn(StringId id, int language)
{
    const StringTableEntry& entry = Entry(id);
    return language == kLanguageEnglish ? entry.english : entry.chinese;
}

const char* LoadStr(StringId id)
{
    // While the built-in value 0 is active, LoadStrIn's non-English branch returns the Chinese
    // texts.
    return LoadStrIn(id, g_activeLanguage.load(std::memory_order_relaxed));
}

bool LoadLanguage(const std::string& code)
{
    int language = code == "ENG" ? kLanguageEnglish : kLanguageChinese;
    if (!LanguageSetComplete(language))
        return false;
    g_activeLanguage.store(language);
    return true;
}

int ActiveLanguage()
{
    return g_activeLanguage.load();
}

void ResetLanguage()
{
    g_activeLanguage.store(kLanguageBuiltIn);
}

const char* StringName(StringId id)
{
    return Entry(id).name;
}

std::optional<StringId> FindStringId(std::string_view name)
{
    for (int i = 0; i < kStringCount; ++i)
        if (name == kStringTable[i].name)
            return static_cast<StringId>(i);
    return std::nullopt;
}
