#pragma once
// Finds font files by family name through fontconfig.
//
// The devices' texts were laid out for SimSun ("宋体"), a Song-style Chinese font whose line
// is exactly one em high. When a template asks for SimSun (or for no font), the first
// installed family of: the setting [Barcode] BitmapFont, SimSun itself, then fonts of the
// same style and proportions (NSimSun, AR PL UMing, AR PL SungtiL, Noto Serif CJK, Source Han
// Serif, ...) is used. Another family name (e.g. "Courier New") resolves to
// fontconfig's closest installed font. Glyphs the chosen font lacks come from the same
// SimSun-like Chinese font, or from fontconfig's Chinese sans-serif when none is installed.
#include <string>
#include <vector>

struct FONT_FILE {
    std::string path;
    int index = 0;        // face index inside a font collection (.ttc)
    std::string family;   // the family fontconfig reports for the file, for the log
};

// The font for family first, then the Chinese fallback for glyphs the first one lacks.
// Empty when fontconfig finds nothing at all. Results are cached until the setting changes;
// safe from any thread.
std::vector<FONT_FILE> FontFilesFor(const std::string& family);

// Whether a family name means SimSun (宋体, 新宋体, SimSun, NSimSun; Latin names in any case).
bool IsSimSunFamily(const std::string& family);
