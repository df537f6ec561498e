#pragma once
// Finds font files by family name through fontconfig. Windows family names such as "宋体" or
// "Courier New" resolve to the closest installed font; Chinese is preferred for fallback so
// that merchant names in Chinese always have glyphs.
#include <string>
#include <vector>

struct FONT_FILE {
    std::string path;
    int index = 0; // face index inside a font collection (.ttc)
};

// The font for family first, then a Chinese sans-serif font for glyphs the first one lacks.
// Empty when fontconfig finds nothing at all. Results are cached; safe from any thread.
std::vector<FONT_FILE> FontFilesFor(const std::string& family);
