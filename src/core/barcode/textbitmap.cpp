#include "barcode/textbitmap.h"

#include "barcode/fontlookup.h"
#include "commands/base64.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "office/textencoding.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace {

constexpr int kDotsPerInch = 96;

struct TEXT_MEASURE {
    int width = 0;
    int height = 0;
    int baseline = 0;          // rows from the top of the picture to the baseline
    std::string families;      // the fonts that drew the text
};

// The faces of one font lookup at one size: the named font first, fallbacks after it.
class FaceSet {
public:
    ~FaceSet()
    {
        for (FT_Face face : faces_)
            FT_Done_Face(face);
        if (library_ != nullptr)
            FT_Done_FreeType(library_);
    }

    bool Open(const std::vector<FONT_FILE>& files)
    {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return false;
        }
        for (const FONT_FILE& file : files) {
            FT_Face face = nullptr;
            if (FT_New_Face(library_, file.path.c_str(), file.index, &face) == 0) {
                faces_.push_back(face);
                families_.push_back(file.family);
            }
        }
        return !faces_.empty();
    }

    bool SetSize(int points)
    {
        for (FT_Face face : faces_) {
            if (FT_Set_Char_Size(face, 0, points * 64, kDotsPerInch, kDotsPerInch) != 0)
                return false;
        }
        return true;
    }

    // The face that has a glyph for the character (the first face when none has).
    FT_Face FaceFor(char32_t ch, FT_UInt& glyph) const
    {
        for (FT_Face face : faces_) {
            glyph = FT_Get_Char_Index(face, ch);
            if (glyph != 0)
                return face;
        }
        glyph = 0;
        return faces_.front();
    }

    // Width (sum of advances) and height in pixels. The height is the glyphs' ink: from the
    // top of the highest glyph to the bottom of the lowest, as drawn. Fonts differ widely in
    // the line height they declare around the same glyphs, so the ink is what has to fit.
    // A text without ink (blanks) takes the line height. families names the fonts used.
    bool Measure(const std::u32string& text, TEXT_MEASURE& measure) const
    {
        long advance = 0;
        long inkTop = 0;
        long inkBottom = 0;
        bool inked = false;
        std::vector<bool> used(faces_.size(), false);
        for (char32_t ch : text) {
            FT_UInt glyph = 0;
            FT_Face face = FaceFor(ch, glyph);
            if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
                return false;
            const FT_GlyphSlot slot = face->glyph;
            advance += (slot->advance.x + 32) >> 6;
            used[static_cast<size_t>(std::find(faces_.begin(), faces_.end(), face) - faces_.begin())] = true;
            if (slot->bitmap.rows == 0 || slot->bitmap.width == 0)
                continue;
            const long top = slot->bitmap_top;
            const long bottom = static_cast<long>(slot->bitmap.rows) - slot->bitmap_top;
            inkTop = inked ? std::max(inkTop, top) : top;
            inkBottom = inked ? std::max(inkBottom, bottom) : bottom;
            inked = true;
        }
        if (!inked) {
            inkTop = PixelsUp(faces_.front()->size->metrics.ascender);
            inkBottom = PixelsUp(-faces_.front()->size->metrics.descender);
        }
        measure.width = static_cast<int>(advance);
        measure.height = static_cast<int>(std::max(0L, inkTop + inkBottom));
        measure.baseline = static_cast<int>(inkTop);
        measure.families.clear();
        for (size_t i = 0; i < faces_.size(); ++i)
            if (used[i])
                measure.families += (measure.families.empty() ? "" : " + ") + families_[i];
        return true;
    }

    // Draws the text at (0,0) into rows of a width x height one-bit picture.
    bool Draw(const std::u32string& text, int width, int height, int baseline, uint8_t* rows) const
    {
        const size_t rowBytes = TextBitmapRowBytes(width);
        long pen = 0;
        for (char32_t ch : text) {
            FT_UInt glyph = 0;
            FT_Face face = FaceFor(ch, glyph);
            if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
                return false;
            FT_GlyphSlot slot = face->glyph;
            if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO &&
                FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
                return false;
            const FT_Bitmap& bits = slot->bitmap;
            for (unsigned r = 0; r < bits.rows; ++r) {
                const long y = baseline - slot->bitmap_top + static_cast<long>(r);
                if (y < 0 || y >= height)
                    continue;
                const unsigned char* source = bits.buffer + static_cast<long>(r) * bits.pitch;
                for (unsigned c = 0; c < bits.width; ++c) {
                    if ((source[c / 8] & (0x80 >> (c % 8))) == 0)
                        continue;
                    const long x = pen + slot->bitmap_left + static_cast<long>(c);
                    if (x < 0 || x >= width)
                        continue;
                    rows[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] |=
                        static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
            pen += (slot->advance.x + 32) >> 6;
        }
        return true;
    }

private:
    static long PixelsUp(FT_Pos value) { return (value + 63) >> 6; }

    FT_Library library_ = nullptr;
    std::vector<FT_Face> faces_;
    std::vector<std::string> families_;
};

void PutLittle16(std::vector<uint8_t>& bytes, int value)
{
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

} // namespace

bool MakeTextBitmap(const TEXT_BITMAP_REQUEST& request, TEXT_BITMAP& bitmap, std::string& error)
{
    bitmap = TEXT_BITMAP();
    error.clear();
    const std::string fontName = request.fontName.empty() ? kTextBitmapDefaultFont : request.fontName;
    FaceSet faces;
    if (!faces.Open(FontFilesFor(fontName))) {
        error = StrPrintf(LoadStr(StringId::S_FONT_NOT_FOUND), fontName.c_str());
        return false;
    }
    const std::u32string text = Utf8CodePoints(request.text);
    int size = kTextBitmapStartSize;
    TEXT_MEASURE measure;
    for (;;) {
        if (!faces.SetSize(size) || !faces.Measure(text, measure)) {
            error = StrPrintf(LoadStr(StringId::S_FONT_NOT_FOUND), fontName.c_str());
            return false;
        }
        if (measure.width <= request.maxWidth && measure.height <= request.maxHeight)
            break;
        if (size == kTextBitmapLastMeasuredSize) {
            // Too large even at 7: the size drops once more without a new measurement.
            --size;
            break;
        }
        --size;
    }
    const int width = measure.width;
    const int height = measure.height;

    const size_t header = request.withHeader ? kTextBitmapHeaderSize : 0;
    const size_t rowBytes = TextBitmapRowBytes(width);
    if (width > 0xFFFF || height > 0xFFFF ||
        header + rowBytes * static_cast<size_t>(height) > kTextBitmapBufferSize) {
        error = StrPrintf(LoadStr(StringId::S_TEXT_BITMAP_TOO_LARGE), width, height,
                          static_cast<unsigned>(kTextBitmapBufferSize));
        return false;
    }
    bitmap.width = width;
    bitmap.height = height;
    bitmap.drawnSize = size;
    bitmap.fontFamilies = measure.families;
    if (request.withHeader) {
        PutLittle16(bitmap.bytes, width);
        PutLittle16(bitmap.bytes, height);
    }
    bitmap.bytes.resize(header + rowBytes * static_cast<size_t>(height), 0);
    // Below size 7 the font set is at the drawing size now; its baseline is measured again,
    // the picture keeps the size measured at 7.
    TEXT_MEASURE drawn = measure;
    const bool ready = size == kTextBitmapLastMeasuredSize - 1 ? faces.SetSize(size) && faces.Measure(text, drawn)
                                                               : true;
    if (!ready || !faces.Draw(text, width, height, drawn.baseline, bitmap.bytes.data() + header)) {
        error = StrPrintf(LoadStr(StringId::S_FONT_NOT_FOUND), fontName.c_str());
        return false;
    }
    return true;
}

std::string TextBitmapLogLine(const std::string& text, const TEXT_BITMAP& bitmap)
{
    return StrPrintf(LoadStr(StringId::S_TEXT_BITMAP_FONT_FMT), text.c_str(), bitmap.fontFamilies.c_str(),
                     bitmap.drawnSize, bitmap.width, bitmap.height);
}

std::string TextBitmapBase64(const TEXT_BITMAP& bitmap)
{
    return Base64Encode(bitmap.bytes.data(), bitmap.bytes.size());
}
