// The cells of one worksheet substream of a .xls workbook: each value record turned into a
// typed XLS_CELL. A formula whose result is text gives it in the STRING record after it
// (after its shared-formula, array or table record, when it has one).
#include "office/biffreader.h"
#include "office/codepage.h"
#include "office/xlsbook.h"

#include <cstdio>

namespace {

using biff::FieldReader;
using biff::Get16;
using biff::Get32;
using biff::RECORD;

// Record ids of a worksheet substream; any other id decodes to NoCell.
enum : uint16_t {
    kFormula = 0x0006, kEof = 0x000A, kMulRk = 0x00BD, kRString = 0x00D6, kLabelSst = 0x00FD,
    kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kArray = 0x0221,
    kTable = 0x0236, kRk = 0x027E, kSharedFormula = 0x04BC, kBof = 0x0809,
};

// Columns count from 0, so 255 is the 256th and last column of these formats.
constexpr unsigned kLastColumn = 255;  // IV

// Decodes value records; Cell() holds the last one decoded.
class CellDecoder {
public:
    CellDecoder(int biffVersion, const std::vector<std::string>& sharedStrings, CodePageDecoder& codePage)
        : biff8_(biffVersion == 8), sharedStrings_(sharedStrings), codePage_(codePage)
    {
    }

    // Cell: cell_ holds a value to visit. NoCell: nothing to visit. WaitForString: a text formula
    // whose text is in a later STRING record. Damaged: a record too short or out of range.
    enum class Result { Cell, NoCell, WaitForString, Damaged };

    // A record with one cell (not MULRK).
    Result Decode(const RECORD& record);
    // The text of the STRING record after a formula.
    bool FormulaString(const RECORD& record);
    XLS_CELL& Cell() { return cell_; }

private:
    // Every cell record opens with row, column and XF index, 2 bytes each; a column past 255 makes
    // the record damaged.
    bool Place(const uint8_t* body)
    {
        cell_.row = static_cast<uint16_t>(Get16(body));
        cell_.column = static_cast<uint16_t>(Get16(body + 2));
        cell_.xf = static_cast<uint16_t>(Get16(body + 4));
        cell_.formula = false;
        return cell_.column <= kLastColumn;
    }
    Result Formula(const biff::PIECE& body);
    Result Label(const RECORD& record);

    bool biff8_;
    const std::vector<std::string>& sharedStrings_;
    CodePageDecoder& codePage_;
    XLS_CELL cell_;
};

CellDecoder::Result CellDecoder::Formula(const biff::PIECE& body)
{
    // 20 bytes at least: 6 of place, 8 of cached result, then the rest of the formula header.
    if (body.size < 20 || !Place(body.data))
        return Result::Damaged;
    cell_.formula = true;
    const uint8_t* result = body.data + 6;
    // When the last two result bytes are not 0xFFFF, the 8 bytes are the cached double. Otherwise
    // byte 0 names the kind and byte 2 holds a boolean or error value.
    if (Get16(result + 6) != 0xFFFF) {
        cell_.kind = XlsValueKind::Number;
        cell_.number = biff::GetF64(result);
        return Result::Cell;
    }
    switch (result[0]) {
    case 0:
        cell_.kind = XlsValueKind::Text;
        cell_.text.clear();
        // The text comes later; ReadSheet fills it in through FormulaString.
        return Result::WaitForString;
    case 1:
        cell_.kind = XlsValueKind::Boolean;
        cell_.code = result[2] ? 1 : 0;
        return Result::Cell;
    case 2:
        cell_.kind = XlsValueKind::Error;
        cell_.code = result[2];
        return Result::Cell;
    default:  // 3: an empty text
        return Result::NoCell;
    }
}

CellDecoder::Result CellDecoder::Label(const RECORD& record)
{
    FieldReader fields(record);
    // Skip(6) moves past the place so that the string, with its 2-byte length, is read next.
    if (record.Body().size < 8 || !Place(record.Body().data) || !fields.Skip(6))
        return Result::Damaged;
    cell_.kind = XlsValueKind::Text;
    cell_.text.clear();
    bool ok = biff8_ ? fields.Biff8String(2, cell_.text) : fields.Biff5String(2, codePage_, cell_.text);
    if (!ok)
        return Result::Damaged;
    // An empty label is treated like a blank cell and is not visited.
    return cell_.text.empty() ? Result::NoCell : Result::Cell;
}

CellDecoder::Result CellDecoder::Decode(const RECORD& record)
{
    const biff::PIECE& body = record.Body();
    switch (record.id) {
    case kNumber:
        // 6 bytes of place plus an 8-byte double.
        if (body.size < 14 || !Place(body.data))
            return Result::Damaged;
        cell_.kind = XlsValueKind::Number;
        cell_.number = biff::GetF64(body.data + 6);
        return Result::Cell;
    case kRk:
        // 6 bytes of place plus a 4-byte RK value.
        if (body.size < 10 || !Place(body.data))
            return Result::Damaged;
        cell_.kind = XlsValueKind::Number;
        cell_.number = biff::RkValue(Get32(body.data + 6));
        return Result::Cell;
    case kLabelSst: {
        if (body.size < 10 || !Place(body.data))
            return Result::Damaged;
        uint32_t index = Get32(body.data + 6);
        // An index past the shared string table counts as damage, not as a blank.
        if (index >= sharedStrings_.size())
            return Result::Damaged;
        cell_.kind = XlsValueKind::Text;
        cell_.text = sharedStrings_[index];
        return cell_.text.empty() ? Result::NoCell : Result::Cell;
    }
    case kLabel:
    case kRString:
        return Label(record);
    case kBoolErr:
        if (body.size < 8 || !Place(body.data))
            return Result::Damaged;
        // Byte 7 is the error flag. When it is set, byte 6 is the error code; when it is clear,
        // byte 6 is the boolean, folded to 0 or 1.
        cell_.kind = body.data[7] ? XlsValueKind::Error : XlsValueKind::Boolean;
        cell_.code = body.data[7] ? body.data[6] : (body.data[6] ? 1 : 0);
        return Result::Cell;
    case kFormula:
        return Formula(body);
    default:
        return Result::NoCell;
    }
}

bool CellDecoder::FormulaString(const RECORD& record)
{
    FieldReader fields(record);
    cell_.text.clear();
    // Same string layout as a label, with a 2-byte length in either version.
    return biff8_ ? fields.Biff8String(2, cell_.text) : fields.Biff5String(2, codePage_, cell_.text);
}

// MULRK: row, first column, (format, RK value) per cell, last column.
bool VisitMulRk(const RECORD& record, XLS_CELL& cell, const std::function<bool(XLS_CELL&)>& visit,
                bool* stopped)
{
    const biff::PIECE& body = record.Body();
    // Row, first column and the trailing last column take 2 bytes each; each cell takes 6 more, so
    // 12 bytes is the smallest body with one cell. Example: 18 bytes gives a count of 2, with
    // items at offsets 4 and 10.
    if (body.size < 12 || (body.size - 6) % 6 != 0)
        return false;
    size_t count = (body.size - 6) / 6;
    unsigned first = Get16(body.data + 2);
    // The whole run must stay within column 255; the trailing last-column field is not read.
    if (first + count - 1 > kLastColumn)
        return false;
    cell.row = static_cast<uint16_t>(Get16(body.data));
    cell.kind = XlsValueKind::Number;
    cell.formula = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* item = body.data + 4 + 6 * i;
        cell.column = static_cast<uint16_t>(first + i);
        cell.xf = static_cast<uint16_t>(Get16(item));
        cell.number = biff::RkValue(Get32(item + 2));
        // The same XLS_CELL is reused for every item. A false from visit ends the run and is
        // reported through stopped, not as damage.
        if (!visit(cell)) {
            *stopped = true;
            return true;
        }
    }
    return true;
}

} // namespace

bool XlsBook::ReadSheet(size_t index, const std::function<bool(XLS_CELL&)>& visit, std::string* error)
{
    std::string ignored;
    error = error ? error : &ignored;
    // Each call reads from the sheet's own offset in stream_; only recordsRead_ carries over from
    // earlier calls.
    biff::RecordReader reader(stream_.data(), stream_.size());
    RECORD record;
    if (index >= sheets_.size() || !reader.Seek(sheets_[index].streamOffset) || !reader.Next(record) ||
        record.id != kBof) {
        *error = "damaged workbook (a sheet does not start where the sheet list says)";
        return false;
    }
    CellDecoder decoder(biffVersion_, sharedStrings_, *decoder_);
    int depth = 1;  // charts embedded in the sheet are substreams of their own
    bool waitingForString = false;
    auto damaged = [&](const RECORD& r) {
        char text[80];
        std::snprintf(text, sizeof text, "damaged worksheet record 0x%04X at offset %zu", r.id, r.offset);
        *error = text;
        return false;
    };
    // The loop ends at the EOF matching the sheet's BOF, or when the stream runs out.
    while (depth > 0 && reader.Next(record)) {
        // Sheets of a sound file do not overlap: a sheet list pointing many times into the
        // same records would otherwise make the work grow with its square.
        if (++recordsRead_ > stream_.size() / 2 + 1024) {
            *error = "damaged workbook (its sheets overlap)";
            return false;
        }
        if (record.id == kBof) {
            ++depth;
            continue;
        }
        if (record.id == kEof) {
            --depth;
            continue;
        }
        // Records of an embedded substream, such as a chart's, are skipped.
        if (depth > 1)
            continue;
        if (waitingForString) {
            // These may sit between a formula and its STRING record.
            if (record.id == kSharedFormula || record.id == kArray || record.id == kTable)
                continue;
            // Any other record ends the wait. A STRING gives the text, and anything else is
            // decoded as usual below.
            waitingForString = false;
            if (record.id == kString) {
                if (!decoder.FormulaString(record))
                    return damaged(record);
                // An empty formula text is not visited, like an empty label.
                if (!decoder.Cell().text.empty() && !visit(decoder.Cell()))
                    return false;
                continue;
            }
            // No STRING record: the formula's text is taken as empty.
        }
        if (record.id == kMulRk) {
            bool stopped = false;
            // MULRK items are written into decoder.Cell(), overwriting whatever it held.
            if (!VisitMulRk(record, decoder.Cell(), visit, &stopped))
                return damaged(record);
            if (stopped)
                return false;
            continue;
        }
        switch (decoder.Decode(record)) {
        case CellDecoder::Result::Cell:
            // A false from visit ends the read with false and leaves *error untouched.
            if (!visit(decoder.Cell()))
                return false;
            break;
        case CellDecoder::Result::WaitForString:
            waitingForString = true;
            break;
        case CellDecoder::Result::Damaged:
            return damaged(record);
        case CellDecoder::Result::NoCell:
            break;
        }
    }
    if (reader.Damaged()) {
        *error = "damaged workbook stream (a record runs past its end)";
        return false;
    }
    return true;
}
