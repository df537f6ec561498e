#pragma once
// Reading a BIFF5/BIFF8 record stream held in memory: records one after the other, each
// with the bodies of the CONTINUE records that follow it, and fields and strings read from
// those bodies. Every read is checked against the record it is in and the stream; a record
// running past the stream ends the stream as damaged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CodePageDecoder;

namespace biff {

inline constexpr uint16_t kContinueId = 0x003C;

// A byte range inside the stream.
struct PIECE {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct RECORD {
    uint16_t id = 0;
    size_t offset = 0;             // of the record's header within the stream
    std::vector<PIECE> pieces;     // the body, then each CONTINUE body
    const PIECE& Body() const { return pieces.front(); }
};

class RecordReader {
public:
    RecordReader(const uint8_t* stream, size_t size) : stream_(stream), size_(size) {}

    // Moves to the record at this offset; false when it lies outside the stream.
    bool Seek(size_t offset);
    // The next record; false at the end of the stream or at a record that runs past it
    // (Damaged() then tells which).
    bool Next(RECORD& record);
    bool Damaged() const { return damaged_; }
    size_t Offset() const { return position_; }

private:
    bool Header(size_t at, uint16_t* id, size_t* length) const;

    const uint8_t* stream_;
    size_t size_;
    size_t position_ = 0;
    bool damaged_ = false;
};

// Reads fields from a record's pieces: raw fields run on from one piece into the next,
// while the characters of a BIFF8 string restart with a flag byte in each new piece.
class FieldReader {
public:
    explicit FieldReader(const RECORD& record);

    bool U8(unsigned* value);
    bool U16(unsigned* value);
    bool U32(uint32_t* value);
    bool F64(double* value);
    bool Skip(size_t bytes);
    size_t LeftInPiece() const { return Current().size - at_; }
    // Left in this piece and the ones after it.
    size_t Left() const { return total_ - before_ - at_; }
    // Moves to the start of the next piece; false when there is none.
    bool NextPiece();

    // A BIFF8 string: its character count (1 or 2 bytes), option flags, rich-text and
    // phonetic sizes, the characters (continuing into further pieces) and the rich-text and
    // phonetic data skipped. UTF-8 appended to text.
    bool Biff8String(unsigned countBytes, std::string& text);
    // The characters and trailing data of a BIFF8 string whose count and flags are read.
    bool Biff8Characters(size_t count, unsigned flags, std::string& text);
    // A BIFF5 string: a byte count (1 or 2 bytes), then bytes in the workbook's code page,
    // continuing into further pieces without a flag byte.
    bool Biff5String(unsigned countBytes, CodePageDecoder& codePage, std::string& text);

private:
    const PIECE& Current() const { return pieces_[piece_]; }
    bool Raw(void* out, size_t bytes);

    const std::vector<PIECE>& pieces_;
    size_t piece_ = 0;
    size_t at_ = 0;      // within the current piece
    size_t before_ = 0;  // bytes of the pieces before the current one
    size_t total_ = 0;
};

// Little-endian fields from a body known to be long enough.
inline unsigned Get16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p)
{
    return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}
double GetF64(const uint8_t* p);
// An RK value: a 30-bit integer or the high 30 bits of a double, optionally divided by 100.
double RkValue(uint32_t rk);

// UTF-16LE code units (count of them at p) appended as UTF-8; unpaired surrogates become
// U+FFFD. With carry, a high surrogate left over from the previous call (or 0) is joined to
// the first unit, and one ending these units is kept there for the next call. Latin-1 bytes
// likewise.
void AppendUtf16(const uint8_t* p, size_t units, std::string& utf8, char16_t* carry = nullptr);
void AppendLatin1(const uint8_t* p, size_t count, std::string& utf8);

} // namespace biff
