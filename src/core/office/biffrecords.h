#pragma once
// BIFF8 record building for the .xls writer: little-endian fields, Unicode strings, records
// with their 4-byte headers, and the record numbers the writer uses.
#include <cstdint>
#include <string>
#include <vector>

namespace biff {

enum RecordId : uint16_t {
    kEof = 0x000A, kCalcCount = 0x000C, kCalcMode = 0x000D, kPrecision = 0x000E,
    kRefMode = 0x000F, kDelta = 0x0010, kIteration = 0x0011, kProtect = 0x0012, kPassword = 0x0013,
    kHeader = 0x0014, kFooter = 0x0015, kWindowProtect = 0x0019, kDateMode = 0x0022,
    kPrintHeaders = 0x002A, kPrintGridlines = 0x002B, kFont = 0x0031, kContinue = 0x003C,
    kWindow1 = 0x003D, kBackup = 0x0040, kCodePage = 0x0042, kDefColWidth = 0x0055,
    kWriteAccess = 0x005C, kSaveRecalc = 0x005F, kObjProtect = 0x0063, kColInfo = 0x007D,
    kGuts = 0x0080, kWsBool = 0x0081, kGridSet = 0x0082, kHCenter = 0x0083, kVCenter = 0x0084,
    kBoundSheet = 0x0085, kCountry = 0x008C, kHideObj = 0x008D, kFnGroupCount = 0x009C,
    kMms = 0x00C1, kBookBool = 0x00DA, kXf = 0x00E0, kInterfaceHdr = 0x00E1, kInterfaceEnd = 0x00E2,
    kSst = 0x00FC, kLabelSst = 0x00FD, kExtSst = 0x00FF, kTabId = 0x013D, kUsesElfs = 0x0160,
    kDsf = 0x0161, kProt4Rev = 0x01AF, kRefreshAll = 0x01B7, kProt4RevPass = 0x01BC,
    kDimensions = 0x0200, kBlank = 0x0201, kRow = 0x0208, kDefaultRowHeight = 0x0225,
    kWindow2 = 0x023E, kStyle = 0x0293, kBof = 0x0809,
};

// Largest record body; longer data goes on in CONTINUE records.
inline constexpr size_t kMaxRecordBody = 8224;

using Bytes = std::vector<uint8_t>;

struct Body {
    Bytes bytes;
    Body& U8(unsigned v);
    Body& U16(unsigned v);
    Body& U32(uint32_t v);
    Body& F64(double v);
    Body& Raw(const Bytes& more);
};

// UTF-8 text as UTF-16 code units.
std::u16string Utf16(const std::string& utf8);

// Characters of an XLUnicodeString: one byte each when every unit is below 0x100 (flag 0),
// else UTF-16LE (flag 1).
struct UNICODE_CHARS {
    bool wide = false;
    Bytes bytes;
};
UNICODE_CHARS EncodeChars(const std::u16string& text);
UNICODE_CHARS EncodeWideChars(const std::u16string& text);

// Short string (8-bit count) and long string (16-bit count) with the flag byte.
Bytes ShortString(const std::u16string& text);
Bytes LongString(const std::u16string& text);

// Appends one record (header and body) to a stream.
void AppendRecord(Bytes& stream, uint16_t id, const Bytes& body);

} // namespace biff
