#pragma once
// Text bitmaps for barcode devices: a short text (a title, a footer, a merchant name) drawn
// black on white into a one-bit picture that the device shows or prints.
//
// The font starts at size 18 (points at 96 dpi) and shrinks by one while the measured text is
// wider than the maximum width or higher than the maximum height. The width is the sum of the
// glyphs' advances, the height the glyphs' ink (top of the highest to bottom of the lowest),
// which is also the picture's height: fonts declare very different line heights around
// glyphs of the same size, and only the ink has to fit the device's box. Measuring stops at size 7:
// a text that still does not fit keeps the size measured at 7 and is drawn at size 6.
//
// Rows are (width + 7) / 8 bytes, top row first; bit 7 of a byte is the leftmost pixel and a
// set bit is black. The template device puts a header (width, height: two 16-bit
// little-endian values) in front of the rows; the Q7 device takes the rows alone. Header and
// rows must fit one 4096-byte buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kTextBitmapBufferSize = 4096;
constexpr size_t kTextBitmapHeaderSize = 4;
constexpr int kTextBitmapStartSize = 18;
constexpr int kTextBitmapLastMeasuredSize = 7;
// The font used when a template names none: the Chinese "宋体" (SimSun).
inline const char* const kTextBitmapDefaultFont = "\xE5\xAE\x8B\xE4\xBD\x93";

struct TEXT_BITMAP_REQUEST {
    std::string text;       // UTF-8
    std::string fontName;   // a family name; empty = kTextBitmapDefaultFont
    int maxWidth = 0;
    int maxHeight = 0;
    bool withHeader = true; // template device: width and height in front of the rows
};

struct TEXT_BITMAP {
    int width = 0;          // measured size of the text at the size kept
    int height = 0;
    int drawnSize = 0;      // the font size the text was drawn at
    std::vector<uint8_t> bytes; // header (when asked for) followed by the rows
    std::string fontFamilies;   // the fonts that drew it ("A + B" when a fallback helped)
};

// Measures and draws the text. False with an error text when no font can be opened or when
// header and rows would not fit kTextBitmapBufferSize bytes (such a bitmap is refused rather
// than cut).
bool MakeTextBitmap(const TEXT_BITMAP_REQUEST& request, TEXT_BITMAP& bitmap, std::string& error);

// The log line naming the fonts and the size a text was drawn with.
std::string TextBitmapLogLine(const std::string& text, const TEXT_BITMAP& bitmap);

// The Base64 text of the bitmap's bytes, as the devices take it.
std::string TextBitmapBase64(const TEXT_BITMAP& bitmap);

// Row length in bytes for a width in pixels.
inline size_t TextBitmapRowBytes(int width) { return static_cast<size_t>(width + 7) / 8; }
