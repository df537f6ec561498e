#pragma once
#include "common/stringids.h"

#include <optional>
#include <string>
#include <string_view>

// Named user-visible texts in Chinese and English.
//
//   using enum StringId;                       // optional, inside a function
//   std::string text = StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), path.c_str());
//
// The Chinese texts are built in and are what LoadStr returns until LoadLanguage has loaded
// a language set. Every text is UTF-8; printf-style placeholders agree between the languages.

// Locale identifiers reported by ActiveLanguage.
inline constexpr int kLanguageBuiltIn = 0;
inline constexpr int kLanguageEnglish = 0x0409;
inline constexpr int kLanguageChinese = 0x0804;

// Text of the active language.
const char* LoadStr(StringId id);

// Text of a given language (kLanguageEnglish, or anything else for Chinese).
const char* LoadStrIn(StringId id, int language);

// "ENG" selects English (0x0409), any other code Chinese (0x0804). The language set is taken
// only when it is complete (every text present); only then does ActiveLanguage change.
// Returns whether the set was loaded.
bool LoadLanguage(const std::string& code);

// The locale of the loaded language set, or 0 while the built-in texts are in use.
int ActiveLanguage();

// Back to the built-in texts (ActiveLanguage 0). For start-up and tests.
void ResetLanguage();

// The table name ("S_ERROR") of an identifier, and the identifier of a name.
const char* StringName(StringId id);
std::optional<StringId> FindStringId(std::string_view name);
