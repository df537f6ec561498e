#pragma once
// A legacy .xls workbook (BIFF5 or BIFF8 in an OLE2 compound file) read record by record:
// the workbook globals (version, code page, date system, formats, the shared string table,
// the sheet list) on Open, then each worksheet's cells with their typed values on demand.
// Formula cells give their cached results. Every length is checked against its record and
// the stream; a damaged file is refused with a reason, never read past its end.
#include "office/cellvaluetext.h"
#include "office/worksheet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// True for a file that is a bare BIFF record stream (it starts with a BOF record) rather than
// an OLE2 compound file: how Excel 2.x-4.x and a few other programs save.
bool LooksLikeBareBiff(const std::string& path);

enum class XlsValueKind : uint8_t { Number, Text, Boolean, Error };

struct XLS_CELL {
    uint16_t row = 0;     // from 0
    uint16_t column = 0;  // from 0
    uint16_t xf = 0;      // index of the cell's format record
    XlsValueKind kind = XlsValueKind::Number;
    bool formula = false;  // the value is a formula's cached result
    double number = 0;     // Number
    uint8_t code = 0;      // Boolean (0 or 1) or the error code
    std::string text;      // Text, UTF-8 (may hold NUL characters)
};

// A worksheet of the sheet list; chart, macro and module sheets are left out, so the index
// into Sheets() is the worksheet's number from 0 as spreadsheet libraries count it.
struct XLS_SHEET {
    std::string name;
    uint32_t streamOffset = 0;  // of the sheet's BOF record in the workbook stream
    unsigned visibility = 0;    // 0 visible, 1 hidden, 2 very hidden
};

class XlsBook {
public:
    XlsBook();
    ~XlsBook();
    XlsBook(const XlsBook&) = delete;
    XlsBook& operator=(const XlsBook&) = delete;

    // Reads the file's workbook stream and its globals. Shared strings count against the
    // budget as cells of their size. False with a short English reason in *error.
    bool Open(const std::string& path, CellBudget& budget, std::string* error);

    int BiffVersion() const { return biffVersion_; }  // 5 or 8
    bool Date1904() const { return date1904_; }
    unsigned CodePage() const { return codePage_; }
    const std::vector<XLS_SHEET>& Sheets() const { return sheets_; }
    // The workbook stream as read, for code that rewrites records it does not change.
    const std::vector<uint8_t>& Stream() const { return stream_; }
    // What the cell's number format makes of a number: a date, a time, both, or neither.
    DateKind XfDateKind(uint16_t xf) const;

    // Calls visit for every cell of worksheet index (from 0) that holds a value, in the order
    // of the stream (row by row as writers store them). Blank cells are not visited. Stops
    // early, returning false, when visit does; false with the reason for a damaged sheet.
    // All calls together read at most about twice the stream's records (each sheet twice),
    // so that a sheet list naming the same records many times cannot take unbounded time.
    bool ReadSheet(size_t index, const std::function<bool(XLS_CELL&)>& visit, std::string* error);

    // The text a spreadsheet program shows for the cell: numbers as NumberText, dates by the
    // cell's format, "TRUE"/"FALSE", error codes as "#N/A" and the like.
    std::string CellText(const XLS_CELL& cell) const;

private:
    bool ReadStream(const std::string& path, uint64_t maxBytes, std::string* error);
    bool ReadBareStream(const std::string& path, uint64_t maxBytes, std::string* error);
    bool ReadGlobals(CellBudget& budget, std::string* error);

    std::vector<uint8_t> stream_;
    int biffVersion_ = 8;
    bool date1904_ = false;
    unsigned codePage_ = 1252;
    std::vector<XLS_SHEET> sheets_;
    std::vector<std::string> sharedStrings_;
    std::vector<DateKind> xfDateKinds_;
    std::unique_ptr<class CodePageDecoder> decoder_;
    size_t recordsRead_ = 0;  // by ReadSheet, all sheets together
};
