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
            if (FT_New_Face(library_, file.path.c_str(), file.index, &face) == 0)
                faces_.push_back(face);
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

    // Width (sum of advances) and height (highest ascender plus deepest descender of the faces
    // the text uses) in pixels; baseline receives the ascender.
    bool Measure(const std::u32string& text, int& width, int& height, int& baseline) const
    {
        long advance = 0;
        long ascender = PixelsUp(faces_.front()->size->metrics.ascender);
        long descender = PixelsUp(-faces_.front()->size->metrics.descender);
        for (char32_t ch : text) {
            FT_UInt glyph = 0;
            FT_Face face = FaceFor(ch, glyph);
            if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0)
                return false;
            advance += (face->glyph->advance.x + 32) >> 6;
            ascender = std::max(ascender, PixelsUp(face->size->metrics.ascender));
            descender = std::max(descender, PixelsUp(-face->size->metrics.descender));
        }
        width = static_cast<int>(advance);
        height = static_cast<int>(ascender + descender);
        baseline = static_cast<int>(ascender);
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
    int width = 0;
    int height = 0;
    int baseline = 0;
    for (;;) {
        if (!faces.SetSize(size) || !faces.Measure(text, width, height, baseline)) {
            error = StrPrintf(LoadStr(StringId::S_FONT_NOT_FOUND), fontName.c_str());
            return false;
        }
        if (width <= request.maxWidth && height <= request.maxHeight)
            break;
        if (size == kTextBitmapLastMeasuredSize) {
            // Too large even at 7: the size drops once more without a new measurement.
            --size;
            break;
        }
        --size;
    }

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
    if (request.withHeader) {
        PutLittle16(bitmap.bytes, width);
        PutLittle16(bitmap.bytes, height);
    }
    bitmap.bytes.resize(header + rowBytes * static_cast<size_t>(height), 0);
    // Below size 7 the font set is at the drawing size now; its baseline is measured again,
    // the picture keeps the size measured at 7.
    int drawBaseline = baseline;
    int unusedWidth = 0;
    int unusedHeight = 0;
    const bool ready = size == kTextBitmapLastMeasuredSize - 1
                           ? faces.SetSize(size) && faces.Measure(text, unusedWidth, unusedHeight, drawBaseline)
                           : true;
    if (!ready || !faces.Draw(text, width, height, drawBaseline, bitmap.bytes.data() + header)) {
        error = StrPrintf(LoadStr(StringId::S_FONT_NOT_FOUND), fontName.c_str());
        return false;
    }
    return true;
}

std::string TextBitmapBase64(const TEXT_BITMAP& bitmap)
{
    return Base64Encode(bitmap.bytes.data(), bitmap.bytes.size());
}
