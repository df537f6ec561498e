/*
 * Resolves a template's font family to an ordered list of font files through fontconfig: the face
 * for the family first, then a Chinese fallback face for glyphs it lacks. FontFilesFor reads the
 * [Barcode] BitmapFont setting and, under one mutex, either returns the cached list or runs
 * LookUp. LookUp asks MatchSimSunLike for the Chinese face and MatchFont for the requested family.
 * MatchFont wraps BestMatch, whose pattern always carries the "zh-cn" language, and with exact set
 * rejects substitutes through HasFamily. Every result, an empty one included, is cached under the
 * setting plus the family, so a changed setting forms a new key.
 */
#include "barcode/fontlookup.h"

#include "common/settings.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace {

// Held across the whole fontconfig lookup, so concurrent callers asking for a key not yet cached
// wait here instead of looking it up twice.
std::mutex g_fontMutex;
// The key joins setting and family with a newline, e.g. "" + '\n' + "Arial". Entries are never
// removed, so lists for earlier settings stay in the map.
std::map<std::string, std::vector<FONT_FILE>> g_fontCache;   // key: setting + family

const char* const kSettingSection = "Barcode";
const char* const kSettingKey = "BitmapFont";

// Song-style Chinese fonts with SimSun's proportions, most alike first.
const char* const kSimSunLike[] = {
    "SimSun", "NSimSun", "AR PL UMing CN", "AR PL SungtiL GB", "Noto Serif CJK SC",
    "Source Han Serif SC", "Source Han Serif CN", "Noto Sans CJK SC", "Source Han Sans SC",
    "WenQuanYi Zen Hei",
};

std::string Lower(std::string text)
{
    // Taking unsigned char keeps bytes above 0x7F, such as UTF-8 bytes, from reaching tolower as
    // negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// fontconfig's best match for a pattern; asked with Chinese as the language so that a
// substitute covers Chinese text.
FcPattern* BestMatch(const std::string& family)
{
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    // Both substitution steps must run on the pattern before FcFontMatch. The caller owns the
    // returned match and must destroy it.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
}

bool HasFamily(FcPattern* match, const std::string& family)
{
    const std::string wanted = Lower(family);
    FcChar8* name = nullptr;
    // A match may list several family names; any of them equal to the wanted one, ignoring ASCII
    // case, counts. The loop ends at the first index fontconfig has no string for.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (name != nullptr && Lower(reinterpret_cast<const char*>(name)) == wanted)
            return true;
    return false;
}

// The match's file. With exact set, only a font that carries the family name itself counts
// (not a substitute).
bool MatchFont(const std::string& family, bool exact, FONT_FILE& file)
{
    FcPattern* match = BestMatch(family);
    if (match == nullptr)
        return false;
    FcChar8* path = nullptr;
    // Without exact, any match that has a file path counts; with exact, the requested family must
    // also be among the match's names.
    bool found = (!exact || HasFamily(match, family)) &&
                 FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr;
    if (found) {
        file.path = reinterpret_cast<const char*>(path);
        int index = 0;
        // When the match reports no face index, file.index keeps the value it already had.
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
            file.index = index;
        FcChar8* name = nullptr;
        // The logged family is the match's first family name, or the requested name when the match
        // has none.
        file.family = FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr
                          ? reinterpret_cast<const char*>(name)
                          : family;
    }
    FcPatternDestroy(match);
    return found;
}

// The first installed family of the setting and the SimSun-like list.
bool MatchSimSunLike(const std::string& setting, FONT_FILE& file)
{
    // The setting is tried first and only as an exact match, so a setting naming an uninstalled
    // family falls through to the list instead of to a substitute.
    if (!setting.empty() && MatchFont(setting, true, file))
        return true;
    for (const char* family : kSimSunLike)
        if (MatchFont(family, true, file))
            return true;
    return false;
}

bool SameFace(const FONT_FILE& a, const FONT_FILE& b)
{
    return a.path == b.path && a.index == b.index;
}

// Returns at most two entries. For "Courier New" with a SimSun-like font installed: [closest match
// for "Courier New", Chinese face]. For a SimSun family the Chinese face is both first and
// fallback, so the list holds it once.
std::vector<FONT_FILE> LookUp(const std::string& family, const std::string& setting)
{
    std::vector<FONT_FILE> files;
    FONT_FILE chinese;
    const bool haveChinese = MatchSimSunLike(setting, chinese);
    FONT_FILE first;
    // A SimSun family takes the Chinese face directly. For any other family, or when no
    // SimSun-like font is installed, the non-exact MatchFont takes fontconfig's closest font.
    if (IsSimSunFamily(family) && haveChinese)
        first = chinese;
    if (!first.path.empty() || MatchFont(family, false, first))
        files.push_back(first);
    // fallback starts as the Chinese face and is replaced by the sans-serif match only when no
    // SimSun-like font was found.
    FONT_FILE fallback = chinese;
    // The fallback is left out when it is the same file and face index as the first entry, since
    // it would add no glyphs.
    if ((haveChinese || MatchFont("sans-serif", false, fallback)) && (files.empty() || !SameFace(fallback, files[0])))
        files.push_back(fallback);
    return files;
}

} // namespace

bool IsSimSunFamily(const std::string& family)
{
    const std::string name = Lower(family);
    // An empty name counts as SimSun, so a template without a font gets the Chinese face.
    return name.empty() || name == "\xE5\xAE\x8B\xE4\xBD\x93" /* 宋体 */ ||
           name == "\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93" /* 新宋体 */ || name == "simsun" || name == "nsimsun";
}

std::vector<FONT_FILE> FontFilesFor(const std::string& family)
{
    // Read on every call and outside the lock; a changed setting simply produces a new cache key
    // on the next call.
    const std::string setting = ReadSettingText(kSettingSection, kSettingKey, "");
    const std::string key = setting + '\n' + family;
    std::lock_guard<std::mutex> lock(g_fontMutex);
    auto cached = g_fontCache.find(key);
    if (cached != g_fontCache.end())
        return cached->second;
    std::vector<FONT_FILE> files;
    // When FcInit fails, the empty list is cached as well, so that key is not tried again.
    if (FcInit() == FcTrue)
        files = LookUp(family, setting);
    g_fontCache[key] = files;
    return files;
}
