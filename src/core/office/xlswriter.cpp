// The BIFF8 workbook stream: globals (fixed records from a table, then fonts, cell formats,
// sheet list, shared strings with their index), then one substream per sheet. The stream
// goes into an OLE2 compound file as "Workbook".
#include "office/xlswriter.h"

#include "common/textutil.h"
#include "office/biffrecords.h"
#include "office/gsfinit.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

using namespace biff;

namespace {

// Cell formats (XF indexes) the cells use: the general cell format, and text ("@", the
// built-in number format 49). Indexes 0-14 are the style formats every workbook carries.
constexpr unsigned kXfGeneral = 15;
constexpr unsigned kXfText = 16;
constexpr unsigned kTextNumberFormat = 49;
constexpr unsigned kDefaultColumnWidth = 0x0924;  // 8.43 characters in 1/256 of a character
constexpr size_t kLongStringUnits = 8000;

struct FIXED_RECORD {
    uint16_t id;
    Bytes body;
};

// Globals that do not depend on the workbook's content, in the order spreadsheet programs
// write them.
const std::vector<FIXED_RECORD>& GlobalsPrologue()
{
    static const std::vector<FIXED_RECORD> records = {
        {kInterfaceHdr, {0xB0, 0x04}},  // code page 1200 (UTF-16)
        {kMms, {0x00, 0x00}},
        {kInterfaceEnd, {}},
    };
    return records;
}

const std::vector<FIXED_RECORD>& GlobalsSettings()
{
    static const std::vector<FIXED_RECORD> records = {
        {kCodePage, {0xB0, 0x04}},
        {kDsf, {0x00, 0x00}},
    };
    return records;
}

const std::vector<FIXED_RECORD>& GlobalsProtection()
{
    static const std::vector<FIXED_RECORD> records = {
        {kFnGroupCount, {0x0E, 0x00}},
        {kWindowProtect, {0x00, 0x00}},
        {kProtect, {0x00, 0x00}},
        {kObjProtect, {0x00, 0x00}},
        {kPassword, {0x00, 0x00}},
        {kProt4Rev, {0x00, 0x00}},
        {kProt4RevPass, {0x00, 0x00}},
        {kBackup, {0x00, 0x00}},
        {kHideObj, {0x00, 0x00}},
    };
    return records;
}

const std::vector<FIXED_RECORD>& GlobalsCalculation()
{
    static const std::vector<FIXED_RECORD> records = {
        {kDateMode, {0x00, 0x00}},    // 1900 date system
        {kPrecision, {0x01, 0x00}},   // full precision
        {kRefreshAll, {0x00, 0x00}},
        {kBookBool, {0x00, 0x00}},
    };
    return records;
}

// Sheet settings before the column information.
const std::vector<FIXED_RECORD>& SheetPrologue()
{
    static const std::vector<FIXED_RECORD> records = {
        {kCalcMode, {0x01, 0x00}},
        {kCalcCount, {0x64, 0x00}},
        {kRefMode, {0x01, 0x00}},
        {kIteration, {0x00, 0x00}},
        {kDelta, Body().F64(0.001).bytes},
        {kSaveRecalc, {0x01, 0x00}},
        {kPrintHeaders, {0x00, 0x00}},
        {kPrintGridlines, {0x00, 0x00}},
        {kGridSet, {0x01, 0x00}},
        {kGuts, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kDefaultRowHeight, {0x00, 0x00, 0xFF, 0x00}},
        {kWsBool, {0xC1, 0x04}},
        {kHeader, {}},
        {kFooter, {}},
        {kHCenter, {0x00, 0x00}},
        {kVCenter, {0x00, 0x00}},
        {kDefColWidth, {0x08, 0x00}},
    };
    return records;
}

void AppendAll(Bytes& stream, const std::vector<FIXED_RECORD>& records)
{
    for (const FIXED_RECORD& record : records)
        AppendRecord(stream, record.id, record.body);
}

Bytes BofBody(unsigned substreamType)
{
    return Body().U16(0x0600).U16(substreamType).U16(0x0DBB).U16(0x07CC).U32(0).U32(0x06).bytes;
}

Bytes WriteAccessBody()
{
    Body body;
    body.Raw(LongString(u"tdtool"));
    body.bytes.resize(112, ' ');
    return body.bytes;
}

Bytes FontBody()
{
    // 10 point, normal weight, automatic colour, Arial.
    return Body().U16(200).U16(0).U16(0x7FFF).U16(400).U16(0).U8(0).U8(0).U8(0).U8(0)
        .Raw(ShortString(u"Arial")).bytes;
}

Bytes XfBody(unsigned numberFormat, bool style, unsigned usedAttributes)
{
    // Style formats have no parent (0xFFF) and the style flag; cell formats derive from
    // style 0. Bottom-aligned, no borders, default pattern colours 64/65.
    unsigned flags = style ? 0xFFF5 : 0x0001;
    return Body().U16(0).U16(numberFormat).U16(flags).U8(0x20).U8(0).U8(0).U8(usedAttributes)
        .U32(0).U32(0).U16(0x20C0).bytes;
}

Bytes Window1Body()
{
    return Body().U16(0x01E0).U16(0x005A).U16(0x3FCF).U16(0x2A4E).U16(0x0038).U16(0).U16(0).U16(1)
        .U16(0x0258).bytes;
}

// Shared strings in first-use order.
class StringTable {
public:
    uint32_t Add(const std::string& text)
    {
        ++total_;
        auto [it, inserted] = index_.try_emplace(text, static_cast<uint32_t>(strings_.size()));
        if (inserted)
            strings_.push_back(&it->first);
        return it->second;
    }
    const std::vector<const std::string*>& Strings() const { return strings_; }
    uint32_t Total() const { return total_; }

private:
    std::unordered_map<std::string, uint32_t> index_;
    std::vector<const std::string*> strings_;
    uint32_t total_ = 0;
};

// SST with CONTINUE records, then EXTSST with the stream position of every dsst-th string.
// A string's count and flag stay in one record; its characters may run into the next
// record, which then starts with the flag byte again.
void AppendSharedStrings(Bytes& stream, const StringTable& table)
{
    const auto& strings = table.Strings();
    unsigned perBucket = static_cast<unsigned>(std::max<size_t>(8, strings.size() / 128 + 1));
    Body buckets;
    buckets.U16(perBucket);
    Bytes current = Body().U32(table.Total()).U32(static_cast<uint32_t>(strings.size())).bytes;
    bool firstRecord = true;
    auto flush = [&]() {
        AppendRecord(stream, firstRecord ? kSst : kContinue, current);
        firstRecord = false;
        current.clear();
    };
    for (size_t i = 0; i < strings.size(); ++i) {
        std::u16string text = Utf16(*strings[i]);
        UNICODE_CHARS chars = EncodeChars(text);
        // freexl misreads a one-byte string that crosses two CONTINUE boundaries; long
        // strings go as UTF-16, which every reader takes.
        if (!chars.wide && text.size() > kLongStringUnits)
            chars = EncodeWideChars(text);
        size_t unit = chars.wide ? 2 : 1;
        if (current.size() + 3 + unit > kMaxRecordBody)
            flush();
        if (i % perBucket == 0)
            buckets.U32(static_cast<uint32_t>(stream.size() + 4 + current.size()))
                .U16(static_cast<unsigned>(4 + current.size())).U16(0);
        Body header;
        header.U16(static_cast<unsigned>(text.size())).U8(chars.wide ? 1 : 0);
        current.insert(current.end(), header.bytes.begin(), header.bytes.end());
        for (size_t pos = 0; pos < chars.bytes.size();) {
            size_t room = (kMaxRecordBody - current.size()) / unit * unit;
            if (room == 0) {
                flush();
                current.push_back(chars.wide ? 1 : 0);
                continue;
            }
            size_t take = std::min(room, chars.bytes.size() - pos);
            current.insert(current.end(), chars.bytes.begin() + static_cast<long>(pos),
                           chars.bytes.begin() + static_cast<long>(pos + take));
            pos += take;
        }
    }
    flush();
    AppendRecord(stream, kExtSst, buckets.bytes);
}

unsigned CellXf(const WorkSheet& sheet, const SHEET_CELL& cell)
{
    return cell.textFormat || sheet.allColumnsText ? kXfText : kXfGeneral;
}

void AppendColumns(Bytes& stream, const WorkSheet& sheet)
{
    for (uint32_t column = 1; column <= kXlsMaxColumns; ++column) {
        auto width = sheet.columnWidths.find(column);
        if (width == sheet.columnWidths.end() && !sheet.allColumnsText)
            continue;
        unsigned units = width != sheet.columnWidths.end() ? static_cast<unsigned>(width->second * 256 + 0.5)
                                                           : kDefaultColumnWidth;
        AppendRecord(stream, kColInfo,
                     Body().U16(column - 1).U16(column - 1).U16(std::min(units, 0xFFFFu))
                         .U16(sheet.allColumnsText ? kXfText : kXfGeneral).U16(0).U16(0).bytes);
    }
}

// Rows in blocks of 32: the ROW records of a block, then its cells.
void AppendCells(Bytes& stream, const WorkSheet& sheet, StringTable& strings)
{
    const auto& rows = sheet.Rows();
    for (size_t block = 0; block < rows.size();) {
        size_t end = block;
        uint32_t blockFirst = rows[block].row - 1;
        while (end < rows.size() && (rows[end].row - 1) / 32 == blockFirst / 32)
            ++end;
        for (size_t r = block; r < end; ++r) {
            const SHEET_ROW& row = rows[r];
            unsigned first = row.cells.empty() ? 0 : row.cells.front().column - 1;
            unsigned last = row.cells.empty() ? 0 : row.cells.back().column;
            AppendRecord(stream, kRow, Body().U16(row.row - 1).U16(first).U16(last).U16(0x00FF).U16(0).U16(0)
                                           .U32(0x000F0100).bytes);
        }
        for (size_t r = block; r < end; ++r) {
            for (const SHEET_CELL& cell : rows[r].cells) {
                Body body;
                body.U16(rows[r].row - 1).U16(cell.column - 1).U16(CellXf(sheet, cell));
                if (cell.text.empty()) {
                    AppendRecord(stream, kBlank, body.bytes);
                } else {
                    body.U32(strings.Add(cell.text));
                    AppendRecord(stream, kLabelSst, body.bytes);
                }
            }
        }
        block = end;
    }
}

Bytes SheetStream(const WorkSheet& sheet, bool active, StringTable& strings)
{
    Bytes stream;
    AppendRecord(stream, kBof, BofBody(0x0010));
    AppendAll(stream, SheetPrologue());
    AppendColumns(stream, sheet);
    bool empty = sheet.CellCount() == 0;
    AppendRecord(stream, kDimensions,
                 Body().U32(empty ? 0 : sheet.FirstRow() - 1).U32(empty ? 0 : sheet.LastRow())
                     .U16(empty ? 0 : sheet.FirstColumn() - 1).U16(empty ? 0 : sheet.LastColumn()).U16(0).bytes);
    AppendCells(stream, sheet, strings);
    // Grid lines, headings, zeros, automatic grid colour, outline symbols; the first sheet
    // is the selected and displayed one.
    AppendRecord(stream, kWindow2, Body().U16(active ? 0x06B6 : 0x00B6).U16(0).U16(0).U32(0x40).U16(0).U16(0)
                                       .U32(0).bytes);
    AppendRecord(stream, kEof, {});
    return stream;
}

bool CheckBook(const WORKBOOK_DATA& book, std::string* error)
{
    if (book.sheets.empty()) {
        *error = "workbook has no sheet";
        return false;
    }
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const WorkSheet& sheet = book.sheets[i];
        for (size_t k = 0; k < i; ++k) {
            if (EqualsNoCase(book.sheets[k].Name(), sheet.Name())) {
                *error = "two sheets named \"" + sheet.Name() + "\"";
                return false;
            }
        }
        if (!IsValidSheetName(sheet.Name())) {
            *error = "invalid sheet name \"" + sheet.Name() + "\"";
            return false;
        }
        if (sheet.LastRow() > kXlsMaxRows || sheet.LastColumn() > kXlsMaxColumns) {
            *error = "sheet \"" + sheet.Name() + "\" is larger than 65536 rows or 256 columns";
            return false;
        }
        for (const SHEET_ROW& row : sheet.Rows()) {
            for (const SHEET_CELL& cell : row.cells) {
                if (Utf16(cell.text).size() > 32767) {
                    *error = "a cell of sheet \"" + sheet.Name() + "\" holds more than 32767 characters";
                    return false;
                }
            }
        }
    }
    return true;
}

Bytes WorkbookStream(const WORKBOOK_DATA& book)
{
    StringTable strings;
    std::vector<Bytes> sheets;
    for (size_t i = 0; i < book.sheets.size(); ++i)
        sheets.push_back(SheetStream(book.sheets[i], i == 0, strings));

    Bytes globals;
    AppendRecord(globals, kBof, BofBody(0x0005));
    AppendAll(globals, GlobalsPrologue());
    AppendRecord(globals, kWriteAccess, WriteAccessBody());
    AppendAll(globals, GlobalsSettings());
    Body tabs;
    for (size_t i = 0; i < book.sheets.size(); ++i)
        tabs.U16(static_cast<unsigned>(i + 1));
    AppendRecord(globals, kTabId, tabs.bytes);
    AppendAll(globals, GlobalsProtection());
    AppendRecord(globals, kWindow1, Window1Body());
    AppendAll(globals, GlobalsCalculation());
    // Font index 4 does not exist in the format; five records cover 0-3 and 5.
    for (int i = 0; i < 5; ++i)
        AppendRecord(globals, kFont, FontBody());
    for (unsigned i = 0; i < 15; ++i)
        AppendRecord(globals, kXf, XfBody(0, true, i == 0 ? 0x00 : 0xF4));
    AppendRecord(globals, kXf, XfBody(0, false, 0x00));
    AppendRecord(globals, kXf, XfBody(kTextNumberFormat, false, 0x04));
    AppendRecord(globals, kStyle, Body().U16(0x8000).U8(0).U8(0xFF).bytes);  // built-in "Normal"
    AppendRecord(globals, kUsesElfs, {0x00, 0x00});
    std::vector<size_t> sheetOffsets;
    for (const WorkSheet& sheet : book.sheets) {
        sheetOffsets.push_back(globals.size() + 4);
        AppendRecord(globals, kBoundSheet, Body().U32(0).U16(0).Raw(ShortString(Utf16(sheet.Name()))).bytes);
    }
    AppendRecord(globals, kCountry, {0x01, 0x00, 0x56, 0x00});  // United States UI, China settings
    AppendSharedStrings(globals, strings);
    AppendRecord(globals, kEof, {});

    // Each BOUNDSHEET holds the stream position of its sheet's BOF.
    Bytes stream = std::move(globals);
    for (size_t i = 0; i < sheets.size(); ++i) {
        uint32_t position = static_cast<uint32_t>(stream.size());
        for (int b = 0; b < 4; ++b)
            stream[sheetOffsets[i] + b] = static_cast<uint8_t>(position >> (8 * b));
        stream.insert(stream.end(), sheets[i].begin(), sheets[i].end());
        Bytes().swap(sheets[i]);
    }
    // A stream below 4096 bytes would go into the compound file's mini stream, which some
    // readers do not expect for the workbook; pad after the last EOF as spreadsheet
    // programs do.
    if (stream.size() < 4096)
        stream.resize(4096, 0);
    return stream;
}

bool WriteCompoundFile(const std::string& path, const Bytes& stream, std::string* error)
{
    EnsureGsfInitialised();
    GError* gerror = nullptr;
    GsfOutput* output = gsf_output_stdio_new(path.c_str(), &gerror);
    if (!output) {
        *error = gerror ? gerror->message : "cannot create file";
        if (gerror)
            g_error_free(gerror);
        return false;
    }
    GsfOutfile* ole = gsf_outfile_msole_new(output);
    GsfOutput* workbook = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool ok = workbook && gsf_output_write(workbook, stream.size(), stream.data());
    if (workbook) {
        ok = gsf_output_close(workbook) && ok;
        g_object_unref(workbook);
    }
    // Closing the compound file also closes the file it writes to.
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    if (!gsf_output_is_closed(output))
        ok = gsf_output_close(output) && ok;
    g_object_unref(output);
    if (!ok)
        *error = "cannot write file";
    return ok;
}

} // namespace

bool IsValidSheetName(const std::string& name)
{
    std::u16string units = Utf16(name);
    if (units.empty() || units.size() > 31 || units.front() == u'\'' || units.back() == u'\'')
        return false;
    return units.find_first_of(u"[]:*?/\\") == std::u16string::npos;
}

bool WriteXlsWorkbook(const std::string& path, const WORKBOOK_DATA& book, std::string* error)
{
    std::string ignored;
    error = error ? error : &ignored;
    if (!CheckBook(book, error))
        return false;
    Bytes stream = WorkbookStream(book);
    // Write beside the target, then rename over it: a failed save keeps the old file.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot create file";
        return false;
    }
    fchmod(fd, 0644);
    close(fd);
    if (!WriteCompoundFile(temporary, stream, error)) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *error = "cannot replace file";
        return false;
    }
    return true;
}
