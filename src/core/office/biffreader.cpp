/*
 * RecordReader walks a BIFF record stream held in memory and folds each directly following
 * CONTINUE record into the record it continues. FieldReader then reads little-endian fields and
 * strings across those pieces. Bounds are checked against the stream when a record is taken and
 * against the pieces when a field is read, so a short record makes the read fail. String
 * characters become UTF-8 through AppendUtf16, AppendLatin1 or a code-page decoder.
 */
#include "office/biffreader.h"

#include "office/codepage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace biff {

bool RecordReader::Seek(size_t offset)
{
    // Seeking clears the damaged state so reading can resume elsewhere; an offset equal to size is
    // allowed, and the next Next then returns false.
    if (offset > size_)
        return false;
    position_ = offset;
    damaged_ = false;
    return true;
}

bool RecordReader::Header(size_t at, uint16_t* id, size_t* length) const
{
    // Callers keep at <= size_, so this subtraction cannot wrap; fewer than 4 bytes left means
    // there is no header.
    if (size_ - at < 4)
        return false;
    *id = static_cast<uint16_t>(Get16(stream_ + at));
    *length = Get16(stream_ + at + 2);
    return true;
}

bool RecordReader::Next(RECORD& record)
{
    uint16_t id = 0;
    size_t length = 0;
    if (position_ >= size_ || !Header(position_, &id, &length))
        return false;
    // Example: with 14 bytes left at position_, a length of 12 gives 12 > 10, so the record runs
    // past the stream.
    if (length > size_ - position_ - 4) {
        damaged_ = true;
        return false;
    }
    record.id = id;
    record.offset = position_;
    record.pieces.clear();
    record.pieces.push_back({stream_ + position_ + 4, length});
    position_ += 4 + length;
    uint16_t nextId = 0;
    size_t nextLength = 0;
    // A CONTINUE whose body would run past the stream is not folded in; the next call meets it as
    // its own record and marks the stream damaged.
    while (Header(position_, &nextId, &nextLength) && nextId == kContinueId &&
           nextLength <= size_ - position_ - 4) {
        record.pieces.push_back({stream_ + position_ + 4, nextLength});
        position_ += 4 + nextLength;
    }
    return true;
}

// pieces_ is a reference, so the RECORD must outlive this reader.
FieldReader::FieldReader(const RECORD& record) : pieces_(record.pieces)
{
    for (const PIECE& piece : pieces_)
        total_ += piece.size;
}

bool FieldReader::NextPiece()
{
    if (piece_ + 1 >= pieces_.size())
        return false;
    before_ += Current().size;
    ++piece_;
    at_ = 0;
    return true;
}

bool FieldReader::Raw(void* out, size_t bytes)
{
    auto* target = static_cast<uint8_t*>(out);
    while (bytes > 0) {
        // This is a loop rather than an if because a piece can be empty; running out of pieces
        // leaves the bytes read so far consumed.
        while (LeftInPiece() == 0)
            if (!NextPiece())
                return false;
        size_t take = std::min(bytes, LeftInPiece());
        // A null target only advances the position, which is how Skip moves past bytes.
        if (target) {
            std::memcpy(target, Current().data + at_, take);
            target += take;
        }
        at_ += take;
        bytes -= take;
    }
    return true;
}

bool FieldReader::U8(unsigned* value)
{
    uint8_t b = 0;
    if (!Raw(&b, 1))
        return false;
    *value = b;
    return true;
}

bool FieldReader::U16(unsigned* value)
{
    uint8_t b[2];
    if (!Raw(b, 2))
        return false;
    *value = Get16(b);
    return true;
}

bool FieldReader::U32(uint32_t* value)
{
    uint8_t b[4];
    if (!Raw(b, 4))
        return false;
    *value = Get32(b);
    return true;
}

bool FieldReader::F64(double* value)
{
    uint8_t b[8];
    if (!Raw(b, 8))
        return false;
    *value = GetF64(b);
    return true;
}

bool FieldReader::Skip(size_t bytes)
{
    // Checked up front so that a too-long skip consumes nothing.
    if (bytes > Left())
        return false;
    return Raw(nullptr, bytes);
}

bool FieldReader::Biff8String(unsigned countBytes, std::string& text)
{
    unsigned count = 0;
    if (countBytes == 1 ? !U8(&count) : !U16(&count))
        return false;
    unsigned flags = 0;
    if (count == 0 && Left() == 0)
        return true;  // some writers leave out the flag byte of an empty string
    if (!U8(&flags))
        return false;
    return Biff8Characters(count, flags, text);
}

bool FieldReader::Biff8Characters(size_t count, unsigned flags, std::string& text)
{
    unsigned runs = 0;
    uint32_t phonetic = 0;
    // Flag 0x08 adds a 2-byte rich-text run count and flag 0x04 a 4-byte phonetic size, read in
    // that order before the characters.
    if ((flags & 0x08) && !U16(&runs))
        return false;
    if ((flags & 0x04) && !U32(&phonetic))
        return false;
    bool wide = flags & 0x01;
    // Characters of one piece are at most its size: a count beyond what is left cannot be met.
    if (count > Left())
        return false;
    text.reserve(text.size() + count);
    char16_t highSurrogate = 0;  // the first half of a pair split between two pieces
    while (count > 0) {
        size_t unit = wide ? 2 : 1;
        // Example: 5 wide characters with 6 bytes left in the piece give fit 3; the other 2 follow
        // the next piece's flag byte, which may switch them to one byte each.
        size_t fit = std::min(count, LeftInPiece() / unit);
        if (fit == 0) {
            // The characters go on in the next piece, which starts with its own flag byte.
            unsigned pieceFlags = 0;
            if (!NextPiece() || !U8(&pieceFlags))
                return false;
            wide = pieceFlags & 0x01;
            continue;
        }
        const uint8_t* p = Current().data + at_;
        at_ += fit * unit;
        count -= fit;
        if (wide) {
            AppendUtf16(p, fit, text, &highSurrogate);
        } else {
            // A high surrogate carried into a one-byte run has no partner, so it is flushed as
            // U+FFFD first.
            if (highSurrogate)
                AppendUtf16(nullptr, 0, text, &highSurrogate);
            AppendLatin1(p, fit, text);
        }
    }
    if (highSurrogate)
        AppendUtf16(nullptr, 0, text, &highSurrogate);
    // Each rich-text run takes 4 bytes; widening to size_t before multiplying keeps the sum from
    // wrapping in unsigned.
    return Skip(size_t{runs} * 4 + phonetic);
}

bool FieldReader::Biff5String(unsigned countBytes, CodePageDecoder& codePage, std::string& text)
{
    unsigned count = 0;
    if (countBytes == 1 ? !U8(&count) : !U16(&count))
        return false;
    if (count > Left())
        return false;
    std::string bytes(count, '\0');
    if (!Raw(bytes.data(), count))
        return false;
    // Decoded once all pieces are joined, so that a double-byte character split between
    // two records stays whole.
    codePage.AppendUtf8(bytes, text);
    return true;
}

double GetF64(const uint8_t* p)
{
    uint64_t bits = 0;
    // Byte 7 goes in first so that it ends up most significant, because the stored bytes are
    // little-endian.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double RkValue(uint32_t rk)
{
    double value;
    if (rk & 0x02) {
        // With bit 1 set, the top 30 bits are an integer: 0x192 gives 100, and 0x193, which also
        // has bit 0 set, gives 1.0.
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        // Otherwise the 30 bits become the high half of a double whose low 34 bits are zero.
        uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100.0 : value;
}

namespace {

void AppendCodePoint(char32_t c, std::string& utf8)
{
    if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | c >> 6));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        utf8.push_back(static_cast<char>(0xE0 | c >> 12));
        utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        utf8.push_back(static_cast<char>(0xF0 | c >> 18));
        utf8.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

void AppendUtf16(const uint8_t* p, size_t units, std::string& utf8, char16_t* carry)
{
    char16_t pending = carry ? *carry : 0;
    if (carry)
        *carry = 0;
    if (pending) {
        char32_t low = units > 0 ? Get16(p) : 0;
        // Example: a carried D83D followed by a first unit of DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600, and both units are used.
        if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendCodePoint(0x10000 + ((pending - 0xD800u) << 10) + (low - 0xDC00), utf8);
            ++p;
            ++p;
            --units;
        } else {
            // The pending unit becomes U+FFFD, and the loop then reads the first unit normally.
            AppendCodePoint(0xFFFD, utf8);
        }
    }
    for (size_t i = 0; i < units; ++i) {
        char32_t c = Get16(p + 2 * i);
        // A trailing high surrogate is held back only when there is a carry; without one it falls
        // through to U+FFFD.
        if (carry && i + 1 == units && c >= 0xD800 && c <= 0xDBFF) {
            *carry = static_cast<char16_t>(c);  // its other half comes with the next piece
            break;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            char32_t low = Get16(p + 2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendCodePoint(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), utf8);
                ++i;
                continue;
            }
        }
        AppendCodePoint(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c, utf8);
    }
}

void AppendLatin1(const uint8_t* p, size_t count, std::string& utf8)
{
    for (size_t i = 0; i < count; ++i)
        AppendCodePoint(p[i], utf8);
}

} // namespace biff
