#include "barcode/fontlookup.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>

namespace {

std::mutex g_fontMutex;
std::map<std::string, std::vector<FONT_FILE>> g_fontCache;

bool MatchFont(const std::string& family, FONT_FILE& file)
{
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    FcChar8* path = nullptr;
    int index = 0;
    bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr;
    if (found) {
        file.path = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
            file.index = index;
    }
    FcPatternDestroy(match);
    return found;
}

} // namespace

std::vector<FONT_FILE> FontFilesFor(const std::string& family)
{
    std::lock_guard<std::mutex> lock(g_fontMutex);
    auto cached = g_fontCache.find(family);
    if (cached != g_fontCache.end())
        return cached->second;
    std::vector<FONT_FILE> files;
    if (FcInit() == FcTrue) {
        FONT_FILE file;
        if (MatchFont(family, file))
            files.push_back(file);
        FONT_FILE fallback;
        if (MatchFont("sans-serif", fallback) &&
            (files.empty() || fallback.path != files[0].path || fallback.index != files[0].index))
            files.push_back(fallback);
    }
    g_fontCache[family] = files;
    return files;
}
