#pragma once
// A small BIFF5/BIFF8 writer for tests, written from the file format's description and
// independent of the tool's own record code: fields, strings and records as bytes, a
// workbook stream assembled from globals and sheet substreams (BOUNDSHEET offsets filled
// in), and an OLE2 compound file holding the stream (through libgsf's writer). Tests use it
// to build the records no library writes: formulas with cached results, shared formulas,
// BIFF5 with a code page, strings split across CONTINUE records, 1904 dates.
#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bifftest {

using Bytes = std::string;

inline Bytes U8(unsigned v)
{
    return Bytes(1, static_cast<char>(v & 0xFF));
}
inline Bytes U16(unsigned v)
{
    return U8(v) + U8(v >> 8);
}
inline Bytes U32(uint32_t v)
{
    return U16(v & 0xFFFF) + U16(v >> 16);
}
inline Bytes F64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return U32(static_cast<uint32_t>(bits)) + U32(static_cast<uint32_t>(bits >> 32));
}

inline Bytes Record(unsigned id, const Bytes& body)
{
    return U16(id) + U16(static_cast<unsigned>(body.size())) + body;
}

// Characters of a BIFF8 string: one byte each (flag 0) or UTF-16LE (flag 1).
inline Bytes Latin1Chars(const std::u16string& text)
{
    Bytes out;
    for (char16_t c : text)
        out += U8(c);
    return out;
}
inline Bytes WideChars(const std::u16string& text)
{
    Bytes out;
    for (char16_t c : text)
        out += U16(c);
    return out;
}
inline bool FitsLatin1(const std::u16string& text)
{
    for (char16_t c : text)
        if (c > 0xFF)
            return false;
    return true;
}
// BIFF8 string with an 8- or 16-bit count and the flag byte.
inline Bytes Biff8String(const std::u16string& text, int countBytes = 2)
{
    bool wide = !FitsLatin1(text);
    Bytes count = countBytes == 1 ? U8(static_cast<unsigned>(text.size())) : U16(static_cast<unsigned>(text.size()));
    return count + U8(wide ? 1 : 0) + (wide ? WideChars(text) : Latin1Chars(text));
}
// BIFF5 string: a count of bytes already in the workbook's code page.
inline Bytes Biff5String(const Bytes& bytes, int countBytes = 2)
{
    return (countBytes == 1 ? U8(static_cast<unsigned>(bytes.size())) : U16(static_cast<unsigned>(bytes.size()))) + bytes;
}

// Cell records (row and column from 0).
inline Bytes Place(unsigned row, unsigned column, unsigned xf)
{
    return U16(row) + U16(column) + U16(xf);
}
inline Bytes Number(unsigned row, unsigned column, double value, unsigned xf = 15)
{
    return Record(0x0203, Place(row, column, xf) + F64(value));
}
inline Bytes Rk(unsigned row, unsigned column, uint32_t rk, unsigned xf = 15)
{
    return Record(0x027E, Place(row, column, xf) + U32(rk));
}
inline Bytes LabelSst(unsigned row, unsigned column, uint32_t index, unsigned xf = 15)
{
    return Record(0x00FD, Place(row, column, xf) + U32(index));
}
inline Bytes BoolErr(unsigned row, unsigned column, unsigned value, bool error, unsigned xf = 15)
{
    return Record(0x0205, Place(row, column, xf) + U8(value) + U8(error ? 1 : 0));
}
inline Bytes Blank(unsigned row, unsigned column, unsigned xf = 15)
{
    return Record(0x0201, Place(row, column, xf));
}
// The 8 result bytes of a FORMULA record.
inline Bytes NumberResult(double value)
{
    return F64(value);
}
// Special results: 0 text (a STRING record follows), 1 boolean, 2 error, 3 empty text.
inline Bytes SpecialResult(unsigned type, unsigned value = 0)
{
    return U8(type) + U8(0) + U8(value) + U8(0) + U8(0) + U8(0) + U16(0xFFFF);
}
// A FORMULA record with its tokens (by default "=1", ptgInt).
inline Bytes Formula(unsigned row, unsigned column, const Bytes& result, unsigned xf = 15,
                     const Bytes& tokens = U8(0x1E) + U16(1), unsigned flags = 0)
{
    return Record(0x0006, Place(row, column, xf) + result + U16(flags) + U32(0) +
                              U16(static_cast<unsigned>(tokens.size())) + tokens);
}
// Tokens of a cell that is part of a shared or array formula: ptgExp with the anchor cell.
inline Bytes ExpTokens(unsigned row, unsigned column)
{
    return U8(0x01) + U16(row) + U16(column);
}

// XF records (cell formats) naming a number format.
inline Bytes Biff8Xf(unsigned format, bool style = false)
{
    return Record(0x00E0, U16(0) + U16(format) + U16(style ? 0xFFF5 : 0x0001) + U8(0x20) + U8(0) + U8(0) +
                              U8(style ? 0 : 0xF8) + U32(0) + U32(0) + U16(0x20C0));
}
inline Bytes Biff5Xf(unsigned format, bool style = false)
{
    return Record(0x00E0, U16(0) + U16(format) + U16(style ? 0xFFF5 : 0x0001) + U16(0x20) + U32(0x20C0) +
                              U32(0) + U16(0) + U16(0));
}
inline Bytes Biff8Font()
{
    return Record(0x0031, U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0) +
                              Biff8String(u"Arial", 1));
}
inline Bytes Biff5Font()
{
    return Record(0x0031, U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0) +
                              Biff5String("Arial", 1));
}

// Shared string table records: the strings in order, the table split into an SST record and
// CONTINUE records of at most maxBody bytes. A string's count and flags stay together; its
// characters run on into the next record, which starts with a flag byte of its own. With
// alternate, a Latin-1 string changes between one-byte and two-byte characters at each
// record boundary (both are valid; Excel does this).
inline Bytes SharedStrings(const std::vector<std::u16string>& strings, size_t maxBody = 8224, bool alternate = false)
{
    std::vector<Bytes> bodies(1, U32(static_cast<uint32_t>(strings.size())) + U32(static_cast<uint32_t>(strings.size())));
    for (const std::u16string& text : strings) {
        bool wide = !FitsLatin1(text);
        if (bodies.back().size() + 3 + (wide ? 2 : 1) > maxBody)
            bodies.emplace_back();
        bodies.back() += U16(static_cast<unsigned>(text.size())) + U8(wide ? 1 : 0);
        size_t done = 0;
        while (done < text.size()) {
            size_t unit = wide ? 2 : 1;
            size_t room = (maxBody - bodies.back().size()) / unit;
            if (room == 0) {
                bodies.emplace_back();
                if (alternate && FitsLatin1(text))
                    wide = !wide;
                bodies.back() += U8(wide ? 1 : 0);
                continue;
            }
            std::u16string part = text.substr(done, room);
            bodies.back() += wide ? WideChars(part) : Latin1Chars(part);
            done += part.size();
        }
    }
    Bytes out;
    for (size_t i = 0; i < bodies.size(); ++i)
        out += Record(i == 0 ? 0x00FC : 0x003C, bodies[i]);
    return out;
}

// A workbook stream: globals (BOF, the given records, one BOUNDSHEET per sheet, the records
// after the sheet list, EOF), then each sheet's substream (BOF, its records, EOF).
struct SHEET {
    Bytes name;         // BIFF8: built by Biff8String(…, 1); BIFF5: Biff5String(…, 1)
    unsigned type = 0;  // 0 worksheet, 2 chart
    Bytes records;
};

inline Bytes Bof(int biff, unsigned type)
{
    if (biff == 5)
        return Record(0x0809, U16(0x0500) + U16(type) + U16(0x0DBB) + U16(0x07CC));
    return Record(0x0809, U16(0x0600) + U16(type) + U16(0x0DBB) + U16(0x07CC) + U32(0x000080C9) + U32(0x00000206));
}

inline Bytes WorkbookStream(int biff, const Bytes& before, const std::vector<SHEET>& sheets, const Bytes& after = {})
{
    auto boundSheets = [&](const std::vector<uint32_t>& offsets) {
        Bytes out;
        for (size_t i = 0; i < sheets.size(); ++i)
            out += Record(0x0085, U32(offsets[i]) + U8(0) + U8(sheets[i].type) + sheets[i].name);
        return out;
    };
    std::vector<uint32_t> offsets(sheets.size(), 0);
    Bytes globals = Bof(biff, 0x0005) + before + boundSheets(offsets) + after + Record(0x000A, "");
    uint32_t at = static_cast<uint32_t>(globals.size());
    Bytes substreams;
    for (size_t i = 0; i < sheets.size(); ++i) {
        offsets[i] = at + static_cast<uint32_t>(substreams.size());
        substreams += Bof(biff, sheets[i].type == 2 ? 0x0020 : 0x0010) + sheets[i].records + Record(0x000A, "");
    }
    return Bof(biff, 0x0005) + before + boundSheets(offsets) + after + Record(0x000A, "") + substreams;
}

// Writes the stream into a compound file under the given name ("Workbook" or "Book").
inline bool WriteCompoundFile(const std::string& path, const char* streamName, const Bytes& stream)
{
    gsf_init();
    GsfOutput* file = gsf_output_stdio_new(path.c_str(), nullptr);
    if (!file)
        return false;
    GsfOutfile* ole = gsf_outfile_msole_new(file);
    GsfOutput* child = gsf_outfile_new_child(ole, streamName, FALSE);
    bool ok = gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;  // closes the file as well
    g_object_unref(ole);
    g_object_unref(file);
    return ok;
}

} // namespace bifftest
