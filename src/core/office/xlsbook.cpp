/*
 * Loads a .xls workbook stream into memory and then scans its globals substream once. The stream
 * comes either from the Workbook or Book stream of an OLE2 compound file through libgsf or, for a
 * bare BIFF file, straight from disk. ReadGlobals checks the BOF version and records the code
 * page, date system, format codes, XF format indices, the shared string table and the worksheet
 * list, stopping at the first EOF. BIFF5 sheet names and the per-XF date kinds are worked out only
 * after the scan, once the code page and every FORMAT record are known. Open must succeed before
 * XfDateKind, CellText or ReadSheet give meaningful results.
 */
#include "office/xlsbook.h"

#include "office/biffreader.h"
#include "office/codepage.h"
#include "office/gsfinit.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>

#include <fstream>
#include <map>

namespace {

using biff::FieldReader;
using biff::Get16;
using biff::Get32;
using biff::RECORD;

// Record ids of the globals substream; only these are acted on, and every other record is skipped.
enum : uint16_t {
    kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kCodePage = 0x0042, kBoundSheet = 0x0085,
    kXf = 0x00E0, kSst = 0x00FC, kFormat = 0x041E, kBof = 0x0809,
    // BOF records of the BIFF2, BIFF3 and BIFF4 formats.
    kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409,
};

// Holds one GObject reference and releases it on scope exit, so each early return in ReadStream
// frees what was opened so far.
template <typename T>
struct GRef {
    T* object = nullptr;
    ~GRef()
    {
        if (object)
            g_object_unref(object);
    }
};

// "Workbook" (BIFF8) or, failing that, "Book" (BIFF5); writers differ in the names' case.
GsfInput* WorkbookStream(GsfInfile* ole)
{
    // A Workbook stream wins at once. A Book stream is remembered (the last one seen) and used
    // only when no Workbook exists. The returned child is a new reference that the caller's GRef
    // releases.
    int book = -1;
    for (int i = 0; i < gsf_infile_num_children(ole); ++i) {
        const char* name = gsf_infile_name_by_index(ole, i);
        if (name && !g_ascii_strcasecmp(name, "Workbook"))
            return gsf_infile_child_by_index(ole, i);
        if (name && !g_ascii_strcasecmp(name, "Book"))
            book = i;
    }
    return book >= 0 ? gsf_infile_child_by_index(ole, book) : nullptr;
}

} // namespace

bool LooksLikeBareBiff(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    // A file shorter than one record header is not bare BIFF.
    if (!in.read(head, sizeof head))
        return false;
    // A BIFF record header is a little-endian 16-bit id followed by a 16-bit body length. Bytes 09
    // 08 10 00 give id 0x0809 and length 16, which passes; a BOF id alone is not enough without a
    // length from 4 to 20.
    unsigned id = static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8;
    unsigned length = static_cast<unsigned char>(head[2]) | static_cast<unsigned char>(head[3]) << 8;
    return (id == kBof2 || id == kBof3 || id == kBof4 || id == kBof) && length >= 4 && length <= 20;
}

bool XlsBook::ReadBareStream(const std::string& path, uint64_t maxBytes, std::string* error)
{
    // Opening at the end makes tellg the file size; a failed open gives -1.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) {
        *error = size < 0 ? "cannot open file" : "file too large";
        return false;
    }
    stream_.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(stream_.data()), size)) {
        *error = "cannot read file";
        return false;
    }
    return true;
}

XlsBook::XlsBook() : decoder_(std::make_unique<CodePageDecoder>()) {}
XlsBook::~XlsBook() = default;

bool XlsBook::ReadStream(const std::string& path, uint64_t maxBytes, std::string* error)
{
    if (LooksLikeBareBiff(path))
        return ReadBareStream(path, maxBytes, error);
    EnsureGsfInitialised();
    GRef<GsfInput> file;
    file.object = gsf_input_stdio_new(path.c_str(), nullptr);
    if (!file.object) {
        *error = "cannot open file";
        return false;
    }
    GRef<GsfInfile> ole;
    ole.object = gsf_infile_msole_new(file.object, nullptr);
    if (!ole.object) {
        *error = "not a readable .xls workbook (damaged compound file)";
        return false;
    }
    GRef<GsfInput> stream;
    stream.object = WorkbookStream(ole.object);
    if (!stream.object) {
        *error = "no workbook stream";
        return false;
    }
    // A stream cannot hold more than its file; a directory entry saying so is damaged.
    gsf_off_t size = gsf_input_size(stream.object);
    // A negative size, one above maxBytes, or one above the whole file is refused before stream_
    // is resized, so a damaged directory entry cannot force a huge allocation.
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes ||
        size > gsf_input_size(file.object)) {
        *error = "damaged workbook stream";
        return false;
    }
    stream_.resize(static_cast<size_t>(size));
    // An empty stream skips the read; ReadGlobals then reports it as an empty workbook stream.
    if (size > 0 && !gsf_input_read(stream.object, static_cast<size_t>(size), stream_.data())) {
        *error = "damaged workbook stream";
        return false;
    }
    return true;
}

bool XlsBook::Open(const std::string& path, CellBudget& budget, std::string* error)
{
    std::string ignored;
    // A null error is pointed at a local string so the callees can always write *error.
    error = error ? error : &ignored;
    // ReadGlobals runs only once the stream is in memory; the file-size limit also caps the stream
    // size.
    return ReadStream(path, budget.Limits().maxFileBytes, error) && ReadGlobals(budget, error);
}

namespace {

// Reads the BOF at the start of the stream: the BIFF version, or 0 with the reason.
int BiffVersionOf(const RECORD& bof, std::string* error)
{
    // BIFF2-4 files start with BOF ids of their own and are refused here with advice.
    if (bof.id == kBof2 || bof.id == kBof3 || bof.id == kBof4) {
        *error = "an Excel 2.x-4.x (BIFF2-4) workbook: not supported; save it as Excel 97-2003 .xls or .xlsx";
        return 0;
    }
    if (bof.id != kBof || bof.Body().size < 4) {
        *error = "not a readable .xls workbook (no BOF record)";
        return 0;
    }
    // The first body field is the version: 0x0600 is BIFF8 and 0x0500 is BIFF5. Any lower value is
    // an older format, and any other higher value is unknown.
    unsigned version = Get16(bof.Body().data);
    if (version == 0x0600)
        return 8;
    if (version == 0x0500)
        return 5;
    if (version < 0x0500) {
        *error = "an Excel 2.x-4.x (BIFF2-4) workbook: not supported; save it as Excel 97-2003 .xls or .xlsx";
        return 0;
    }
    *error = "not a readable .xls workbook (unknown BIFF version)";
    return 0;
}

struct RAW_SHEET {
    XLS_SHEET sheet;
    std::string nameBytes;  // BIFF5: bytes in the code page, decoded once it is known
};

} // namespace

bool XlsBook::ReadGlobals(CellBudget& budget, std::string* error)
{
    // Reads from the start of stream_, the globals substream, which must open with a BOF.
    biff::RecordReader reader(stream_.data(), stream_.size());
    RECORD record;
    if (!reader.Next(record)) {
        *error = "not a readable .xls workbook (empty workbook stream)";
        return false;
    }
    biffVersion_ = BiffVersionOf(record, error);
    if (biffVersion_ == 0)
        return false;
    bool biff8 = biffVersion_ == 8;
    bool haveCodePage = false;
    std::vector<RAW_SHEET> rawSheets;
    std::map<unsigned, std::string> formats;
    std::vector<unsigned> xfFormats;
    // Sets the message and returns false, so each case can return damaged(...) directly.
    auto damaged = [&](const char* what) {
        *error = std::string("damaged ") + what + " record";
        return false;
    };
    // Cases that continue keep scanning; only EOF falls through to the break after the switch,
    // which ends the globals.
    while (reader.Next(record)) {
        const biff::PIECE& body = record.Body();
        FieldReader fields(record);
        switch (record.id) {
        case kEof:
            break;
        case kFilePass:
            *error = "workbook is password protected";
            return false;
        case kCodePage:
            // A CODEPAGE body shorter than two bytes is ignored, and the default of 1252 stays.
            if (body.size >= 2) {
                codePage_ = Get16(body.data);
                haveCodePage = true;
            }
            continue;
        case kDateMode:
            // Any value other than 1, or a body too short, means the 1900 date system.
            date1904_ = body.size >= 2 && Get16(body.data) == 1;
            continue;
        case kFormat: {
            unsigned index = 0;
            std::string code;
            // The format index comes first, then the code: in BIFF8 a string with a 2-byte length,
            // in BIFF5 a 1-byte length and code-page bytes. A later FORMAT with the same index
            // replaces the earlier one.
            bool ok = fields.U16(&index) &&
                      (biff8 ? fields.Biff8String(2, code) : fields.Biff5String(1, *decoder_, code));
            if (!ok)
                return damaged("FORMAT");
            formats[index] = std::move(code);
            continue;
        }
        case kXf:
            if (body.size < 4)
                return damaged("XF");
            // Only the format index at body offset 2 is kept. Cell XF indices are 16-bit, so at
            // most 65536 entries can ever be looked up, and further XF records are dropped.
            if (xfFormats.size() < 65536)
                xfFormats.push_back(Get16(body.data + 2));
            continue;
        case kBoundSheet: {
            RAW_SHEET raw;
            uint32_t offset = 0;
            unsigned visibility = 0, type = 0;
            // Body: the 4-byte stream offset of the sheet's BOF, then visibility, then sheet type.
            if (!fields.U32(&offset) || !fields.U8(&visibility) || !fields.U8(&type))
                return damaged("BOUNDSHEET");
            raw.sheet.streamOffset = offset;
            raw.sheet.visibility = visibility;
            bool ok = true;
            if (biff8) {
                ok = fields.Biff8String(1, raw.sheet.name);
            } else {
                unsigned length = 0;
                // BIFF5 names are kept as raw bytes. The length must fit in what is left of the
                // record, which lets each U8 below succeed.
                ok = fields.U8(&length) && length <= fields.Left();
                raw.nameBytes.resize(ok ? length : 0);
                for (char& c : raw.nameBytes) {
                    unsigned b = 0;
                    fields.U8(&b);
                    c = static_cast<char>(b);
                }
            }
            if (!ok)
                return damaged("BOUNDSHEET");
            if (type == 0)  // worksheets (and dialog sheets); charts, macros and modules are not
                rawSheets.push_back(std::move(raw));
            continue;
        }
        case kSst: {
            uint32_t total = 0, unique = 0;
            if (!fields.U32(&total) || !fields.U32(&unique))
                return damaged("SST");
            // Each string takes at least three bytes: the count cannot ask for more.
            sharedStrings_.reserve(std::min<size_t>(unique, fields.Left() / 3));
            for (uint32_t i = 0; i < unique; ++i) {
                // xlrd and Excel stop at the end of the table when it holds fewer strings.
                if (fields.Left() == 0)
                    break;
                std::string text;
                if (!fields.Biff8String(2, text))
                    return damaged("SST");
                // Each shared string counts as one cell against the budget, the same budget the
                // sheets' cells use later.
                if (!budget.Take(text.size())) {
                    *error = "too many shared strings or too much text";
                    return false;
                }
                sharedStrings_.push_back(std::move(text));
            }
            continue;
        }
        default:
            continue;
        }
        break;  // EOF
    }
    // The loop also ends when the reader runs out of records. Only a record running past the end
    // is an error; a stream that ends without EOF is accepted.
    if (reader.Damaged()) {
        *error = "damaged workbook stream (a record runs past its end)";
        return false;
    }
    // BIFF8 text is Unicode, so only BIFF5 needs a code page: the CODEPAGE value, else 1252, and
    // 1252 again when Select rejects the value given.
    if (!biff8 && !decoder_->Select(haveCodePage ? codePage_ : 1252))
        decoder_->Select(1252);
    for (RAW_SHEET& raw : rawSheets) {
        // Only now, with the code page chosen, are the BIFF5 names decoded into UTF-8.
        if (!biff8)
            decoder_->AppendUtf8(raw.nameBytes, raw.sheet.name);
        sheets_.push_back(std::move(raw.sheet));
    }
    // BIFF5 format codes were read before the code page may have been known; their date
    // letters are ASCII either way.
    xfDateKinds_.reserve(xfFormats.size());
    // xfDateKinds_ gets one entry per kept XF, in XF order. A FORMAT record with that index
    // decides the kind; otherwise the built-in format number does.
    for (unsigned format : xfFormats) {
        auto custom = formats.find(format);
        xfDateKinds_.push_back(custom != formats.end() ? FormatCodeKind(custom->second)
                                                       : BuiltInFormatKind(static_cast<int>(format)));
    }
    return true;
}

DateKind XlsBook::XfDateKind(uint16_t xf) const
{
    // An XF index the globals did not define is treated as no date.
    return xf < xfDateKinds_.size() ? xfDateKinds_[xf] : DateKind::None;
}

std::string XlsBook::CellText(const XLS_CELL& cell) const
{
    switch (cell.kind) {
    case XlsValueKind::Text:
        return cell.text;
    case XlsValueKind::Boolean:
        // Booleans, errors and text never depend on the cell's format.
        return BooleanText(cell.code != 0);
    case XlsValueKind::Error:
        return ErrorCodeText(cell.code);
    case XlsValueKind::Number:
        break;
    }
    // A number becomes a date or time only when its XF's format says so, and date1904_ selects the
    // epoch of the serial.
    DateKind kind = XfDateKind(cell.xf);
    return kind == DateKind::None ? NumberText(cell.number) : SerialDateText(cell.number, date1904_, kind);
}
