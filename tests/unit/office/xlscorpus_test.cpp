// .xls workbooks built record by record (formulas with cached results, shared and array
// formulas, strings across CONTINUE records, BIFF5 with a code page, 1904 dates, chart
// sheets) read by our reader and by Python's xlrd: both must give the same sheets and the
// same text in every cell.
#include "bifftestbook.h"
#include "officetestkit.h"

#include "office/excelunit.h"
#include "office/workbookreaders.h"

#include <sys/resource.h>

using namespace officetest;
using namespace bifftest;

namespace {

// xlrd's cells written as a spreadsheet shows them: numbers to 15 significant digits,
// dates by their format, TRUE/FALSE, error texts. One line per sheet and per cell.
const char* kXlrdCells = R"PY(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True, ragged_rows=True)
def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\t', '\\t').replace('\0', '\\0')
def number(v):
    if v == int(v) and abs(v) < 1e15:
        return '%d' % int(v)
    mantissa, exponent = ('%.14e' % v).split('e')
    exponent = int(exponent)
    negative = mantissa.startswith('-')
    digits = mantissa.lstrip('-').replace('.', '').rstrip('0') or '0'
    if 0 <= exponent < 21 and len(digits) <= exponent + 1:
        return ('-' if negative else '') + digits + '0' * (exponent + 1 - len(digits))
    return '%.15g' % v
def date(v, fmt):
    f = (fmt or 'yyyy').lower()
    if '[h' in f:
        s = int(round(v * 86400))
        return '%02d:%02d:%02d' % (s // 3600, s // 60 % 60, s % 60)
    y, m, d, hh, mm, ss = xlrd.xldate_as_tuple(v, book.datemode)
    has_date = 'y' in f or 'd' in f
    has_time = 'h' in f or 's' in f
    if has_date and has_time:
        return '%04d-%02d-%02d %02d:%02d:%02d' % (y, m, d, hh, mm, ss)
    if has_date:
        return '%04d-%02d-%02d' % (y, m, d)
    return '%02d:%02d:%02d' % (hh, mm, ss)
for i, sheet in enumerate(book.sheets()):
    print('sheet\t%d\t%s' % (i + 1, esc(sheet.name)))
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            t = cell.ctype
            if t == xlrd.XL_CELL_TEXT:
                text = cell.value
            elif t == xlrd.XL_CELL_NUMBER:
                text = number(cell.value)
            elif t == xlrd.XL_CELL_DATE:
                text = date(cell.value, book.format_map[book.xf_list[cell.xf_index].format_key].format_str)
            elif t == xlrd.XL_CELL_BOOLEAN:
                text = 'TRUE' if cell.value else 'FALSE'
            elif t == xlrd.XL_CELL_ERROR:
                text = xlrd.error_text_from_code[cell.value]
            else:
                continue
            if text != '':
                print('%d\t%d\t%d\t%s' % (i + 1, r + 1, c + 1, esc(text)))
)PY";

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out;
}

std::string OurCells(const WORKBOOK_DATA& book)
{
    std::string out;
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const WorkSheet& sheet = book.sheets[i];
        out += "sheet\t" + std::to_string(i + 1) + "\t" + Escaped(sheet.Name()) + "\n";
        for (const SHEET_ROW& row : sheet.Rows())
            for (const SHEET_CELL& cell : row.cells)
                out += std::to_string(i + 1) + "\t" + std::to_string(row.row) + "\t" + std::to_string(cell.column) +
                       "\t" + Escaped(cell.text) + "\n";
    }
    return out;
}

// Formats of the corpus: XF 15 General, then one XF per format below.
enum Xf : unsigned { kGeneral = 15, kDate = 16, kDateTime = 17, kTime = 18, kCustomDateTime = 19,
                     kElapsed = 20, kChineseDate = 21, kText = 22, kBuiltInElapsed = 23 };

Bytes Biff8Globals(bool date1904)
{
    Bytes out = Record(0x0042, U16(1200)) + Record(0x0022, U16(date1904 ? 1 : 0));
    for (int i = 0; i < 4; ++i)
        out += Biff8Font();
    out += Record(0x041E, U16(164) + Biff8String(u"yyyy-mm-dd hh:mm:ss"));
    out += Record(0x041E, U16(165) + Biff8String(u"[h]:mm:ss"));
    for (int i = 0; i < 15; ++i)
        out += Biff8Xf(0, true);
    for (unsigned format : {0u, 14u, 22u, 20u, 164u, 165u, 31u, 49u, 46u})
        out += Biff8Xf(format);
    return out;
}

class XlsCorpus : public ::testing::Test {
protected:
    ScratchDir dir;

    std::string Write(const std::string& name, const Bytes& stream, const char* streamName = "Workbook")
    {
        std::string path = dir.File(name);
        EXPECT_TRUE(WriteCompoundFile(path, streamName, stream));
        return path;
    }

    // Reads the file with both readers and compares every cell; returns our workbook.
    WORKBOOK_DATA ReadBoth(const std::string& path)
    {
        WORKBOOK_DATA book;
        std::string error;
        EXPECT_TRUE(ReadXlsWorkbook(path, book, &error)) << error;
        PYTHON_RUN xlrd = RunPython(dir, kXlrdCells, {path});
        EXPECT_EQ(xlrd.status, 0) << path;
        ExpectSameLines(OurCells(book), xlrd.output, path);
        return book;
    }

    // The first line that differs, cut short: a failing 20,000-character cell stays readable.
    static void ExpectSameLines(const std::string& ours, const std::string& theirs, const std::string& what)
    {
        if (ours == theirs)
            return;
        size_t at = 0;
        while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at])
            ++at;
        size_t lineStart = ours.rfind('\n', at == 0 ? 0 : at - 1);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        ADD_FAILURE() << what << ": ours and xlrd differ at byte " << at << "\n ours: "
                      << ours.substr(lineStart, 200) << "\n xlrd: " << theirs.substr(lineStart, 200);
    }
};

TEST_F(XlsCorpus, FormulaResultsOfEveryKindSharedAndArrayFormulasChartSheetsSkipped)
{
    Bytes formulas =
        LabelSst(0, 1, 0) +  // A1 left empty: an empty column name
        Record(0x0204, Place(0, 0, kGeneral) + U16(0)) +  // LABEL "" without a flag byte
        Formula(1, 0, NumberResult(42)) +
        Formula(1, 1, NumberResult(45292.75), kDateTime) +
        Formula(2, 0, SpecialResult(0)) + Record(0x0207, Biff8String(u"结果 text")) +
        Formula(2, 1, SpecialResult(1, 1)) + Formula(2, 2, SpecialResult(1, 0)) +
        Formula(3, 0, SpecialResult(2, 0x2A)) + Formula(3, 1, SpecialResult(2, 0x07)) +
        Formula(3, 2, SpecialResult(2, 0x1D)) +
        Formula(3, 3, SpecialResult(3)) +  // an empty text result: no cell
        // A shared formula over B5:B6: the anchor's SHRFMLA comes between it and its STRING.
        Formula(4, 1, SpecialResult(0), kGeneral, ExpTokens(4, 1), 0x0008) +
        Record(0x04BC, U16(4) + U16(5) + U8(1) + U8(1) + U8(0) + U8(2) + U16(3) + U8(0x1E) + U16(7)) +
        Record(0x0207, Biff8String(u"shared one")) +
        Formula(5, 1, SpecialResult(0), kGeneral, ExpTokens(4, 1), 0x0008) +
        Record(0x0207, Biff8String(u"shared two")) +
        // An array formula over C5:C6 with numbers, and one with a text result.
        Formula(4, 2, NumberResult(1.5), kGeneral, ExpTokens(4, 2)) +
        Record(0x0221, U16(4) + U16(5) + U8(2) + U8(2) + U16(0) + U32(0) + U16(3) + U8(0x1E) + U16(2)) +
        Formula(5, 2, NumberResult(-2.25), kGeneral, ExpTokens(4, 2)) +
        Formula(4, 3, SpecialResult(0), kGeneral, ExpTokens(4, 3)) +
        Record(0x0221, U16(4) + U16(4) + U8(3) + U8(3) + U16(0) + U32(0) + U16(3) + U8(0x1E) + U16(2)) +
        Record(0x0207, Biff8String(u"array text")) +
        Formula(6, 0, NumberResult(1.5), kElapsed) +
        Formula(6, 1, NumberResult(1234567890123456789.0));
    std::vector<SHEET> sheets{
        {Biff8String(u"公式", 1), 0, formulas},
        {Biff8String(u"Chart1", 1), 2, Record(0x1001, U16(0))},
        {Biff8String(u"第二 ∑", 1), 0, Number(0, 0, 7)},
    };
    Bytes stream = WorkbookStream(8, Biff8Globals(false), sheets, SharedStrings({u"value"}));
    std::string path = Write("formulas.xls", stream);
    WORKBOOK_DATA book = ReadBoth(path);
    ASSERT_EQ(book.sheets.size(), 2u);
    const WorkSheet& s = book.sheets[0];
    EXPECT_EQ(s.Name(), "公式");
    EXPECT_EQ(s.Text(1, 1), "");
    EXPECT_EQ(s.Text(1, 2), "value");
    EXPECT_EQ(s.Text(2, 1), "42");
    EXPECT_EQ(s.Text(2, 2), "2024-01-01 18:00:00");
    EXPECT_EQ(s.Text(3, 1), "结果 text");
    EXPECT_EQ(s.Text(3, 2), "TRUE");
    EXPECT_EQ(s.Text(3, 3), "FALSE");
    EXPECT_EQ(s.Text(4, 1), "#N/A");
    EXPECT_EQ(s.Text(4, 2), "#DIV/0!");
    EXPECT_EQ(s.Text(4, 3), "#NAME?");
    EXPECT_EQ(s.Find(4, 4), nullptr);
    EXPECT_EQ(s.Text(5, 2), "shared one");
    EXPECT_EQ(s.Text(6, 2), "shared two");
    EXPECT_EQ(s.Text(6, 3), "-2.25");
    EXPECT_EQ(s.Text(5, 4), "array text");
    EXPECT_EQ(s.Text(7, 1), "36:00:00");
    EXPECT_EQ(s.Text(7, 2), "1234567890123460000");
    EXPECT_EQ(book.sheets[1].Name(), "第二 ∑");

    // The same stream without a compound file around it, as a few programs save.
    std::string bare = dir.File("bare.xls");
    WriteFile(bare, stream);
    EXPECT_EQ(OurCells(ReadBoth(bare)), OurCells(book));

    // --sheet counts worksheets: the chart sheet between them has no number.
    TExcelUnit excel;
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    EXPECT_EQ(excel.SheetCount(), 2);
    ASSERT_TRUE(excel.SelectSheet(2));
    EXPECT_EQ(excel.Cell(1, 1), "7");
}

TEST_F(XlsCorpus, NumbersDatesBooleansErrorsAndTextRecords)
{
    Bytes cells =
        Number(0, 0, 0.1 + 0.2) + Number(0, 1, 1e22) + Number(0, 2, -0.0001) + Number(0, 3, 123456789.125) +
        Rk(1, 0, (12345u << 2) | 2) + Rk(1, 1, (12345u << 2) | 3) +   // integer, integer / 100
        Rk(1, 2, 0x3FF40000u) + Rk(1, 3, 0x3FF40001u) +               // 1.25 and 1.25 / 100 as doubles
        Rk(1, 4, static_cast<uint32_t>(-7 << 2) | 2) +
        // MULRK over C3:E3, MULBLANK and BLANK (no cells), BOOLERR values.
        Record(0x00BD, U16(2) + U16(2) + U16(kGeneral) + U32((1u << 2) | 2) + U16(kDate) + U32((45000u << 2) | 2) +
                           U16(kTime) + U32(0x3FE80000u) + U16(4)) +
        Record(0x00BE, U16(3) + U16(0) + U16(15) + U16(15) + U16(15) + U16(2)) + Blank(3, 5) +
        BoolErr(4, 0, 1, false) + BoolErr(4, 1, 0, false) + BoolErr(4, 2, 0x2A, true) + BoolErr(4, 3, 0x0F, true) +
        BoolErr(4, 4, 0x17, true) + BoolErr(4, 5, 0x24, true) + BoolErr(4, 6, 0x00, true) +
        Number(5, 0, 45292.5, kCustomDateTime) + Number(5, 1, 2.75, kElapsed) + Number(5, 2, 45000, kChineseDate) +
        Number(5, 3, 45000.99999999, kDateTime) + Number(5, 4, 0.5, kTime) + Number(5, 5, 61, kDate) +
        Number(5, 6, 1.25, kBuiltInElapsed) +
        // LABEL with a NUL inside, RSTRING with formatting runs, shared strings with NUL.
        Record(0x0204, Place(6, 0, kGeneral) + Biff8String(std::u16string(u"a\0b", 3))) +
        Record(0x00D6, Place(6, 1, kGeneral) + Biff8String(u"富文本 rich") + U16(2) + U16(0) + U16(0) + U16(3) + U16(1)) +
        LabelSst(6, 2, 0) + LabelSst(6, 3, 1, kText) + LabelSst(255, 255, 2);
    std::vector<SHEET> sheets{{Biff8String(u"数据", 1), 0, cells}};
    Bytes sst = SharedStrings({std::u16string(u"x\0y", 3), u"0012", u"IV256"});
    WORKBOOK_DATA book = ReadBoth(Write("cells.xls", WorkbookStream(8, Biff8Globals(false), sheets, sst)));
    ASSERT_EQ(book.sheets.size(), 1u);
    const WorkSheet& s = book.sheets[0];
    EXPECT_EQ(s.Text(1, 1), "0.3");
    EXPECT_EQ(s.Text(1, 2), "1e+22");
    EXPECT_EQ(s.Text(2, 2), "123.45");
    EXPECT_EQ(s.Text(2, 4), "0.0125");
    EXPECT_EQ(s.Text(2, 5), "-7");
    EXPECT_EQ(s.Text(3, 4), "2023-03-15");
    EXPECT_EQ(s.Text(3, 5), "18:00:00");
    EXPECT_EQ(s.Find(4, 1), nullptr);
    EXPECT_EQ(s.Text(5, 1), "TRUE");
    EXPECT_EQ(s.Text(5, 3), "#N/A");
    EXPECT_EQ(s.Text(6, 2), "66:00:00");
    EXPECT_EQ(s.Text(6, 4), "2023-03-16 00:00:00");
    EXPECT_EQ(s.Text(6, 7), "30:00:00");
    EXPECT_EQ(s.Text(7, 1), std::string("a\0b", 3));
    EXPECT_EQ(s.Text(7, 2), "富文本 rich");
    EXPECT_EQ(s.Text(7, 3), std::string("x\0y", 3));
    EXPECT_EQ(s.Text(256, 256), "IV256");
}

TEST_F(XlsCorpus, SharedStringsAcrossManyContinueRecords)
{
    // A 20,000-character cell whose characters change between one and two bytes at each of
    // the three or more record boundaries it crosses, 4,200 Chinese characters, and hundreds
    // of short strings around them.
    std::u16string ascii;
    for (int i = 0; i < 20000; ++i)
        ascii.push_back(static_cast<char16_t>(u'a' + i % 26));
    std::u16string chinese;
    for (int i = 0; i < 4200; ++i)
        chinese.push_back(static_cast<char16_t>(0x4E00 + i % 500));
    std::vector<std::u16string> strings{u"head"};
    for (int i = 0; i < 500; ++i)
        strings.push_back(u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"终");
    strings.push_back(ascii);
    strings.push_back(chinese);
    Bytes cells;
    for (unsigned i = 0; i < strings.size(); ++i)
        cells += LabelSst(i, i % 3, i);
    std::vector<SHEET> sheets{{Biff8String(u"sst", 1), 0, cells}};
    for (size_t maxBody : {size_t{8224}, size_t{301}}) {
        Bytes sst = SharedStrings(strings, maxBody, true);
        size_t continues = 0;
        for (size_t at = 0; at + 4 <= sst.size(); at += 4 + (static_cast<uint8_t>(sst[at + 2]) | static_cast<uint8_t>(sst[at + 3]) << 8))
            continues += sst[at] == 0x3C && sst[at + 1] == 0;
        // The long cell starts in the SST record and ends in its third CONTINUE record.
        ASSERT_GE(continues, 4u);
        std::string path = Write("sst" + std::to_string(maxBody) + ".xls", WorkbookStream(8, Biff8Globals(false), sheets, sst));
        WORKBOOK_DATA book = ReadBoth(path);
        ASSERT_EQ(book.sheets.size(), 1u);
        const WorkSheet& s = book.sheets[0];
        std::string expected(ascii.begin(), ascii.end());
        EXPECT_EQ(s.Text(502, 501 % 3 + 1), expected);
        EXPECT_EQ(s.Text(503, 502 % 3 + 1).size(), 4200u * 3);
        EXPECT_EQ(s.Text(501, 500 % 3 + 1), "s9终");
    }
}

TEST_F(XlsCorpus, SurrogatePairSplitBetweenRecordsStaysOneCharacter)
{
    // xlrd decodes each record's part of a string on its own and fails on such a file;
    // Excel writes them. 𠀀 (U+20000) is the pair D840 DC00.
    Bytes sst = Record(0x00FC, U32(1) + U32(1) + U16(4) + U8(1) + U16('a') + U16(0xD840)) +
                Record(0x003C, U8(1) + U16(0xDC00) + U16('b'));
    std::string path = Write("pair.xls", WorkbookStream(8, Biff8Globals(false), {{Biff8String(u"p", 1), 0, LabelSst(0, 0, 0)}}, sst));
    WORKBOOK_DATA book;
    std::string error;
    ASSERT_TRUE(ReadXlsWorkbook(path, book, &error)) << error;
    EXPECT_EQ(book.sheets[0].Text(1, 1), "a\U00020000b");
}

TEST_F(XlsCorpus, RichTextAndPhoneticDataAcrossRecordBoundaries)
{
    // Strings with formatting runs and East Asian phonetic data, the trailing data split
    // between the SST record and its CONTINUE records.
    Bytes first = U32(3) + U32(3) + U16(2) + U8(0x09) + U16(2) + WideChars(u"红字") + U32(0x00010000);
    Bytes second = U32(0x00020001) + U16(3) + U8(0x04) + U32(10) + Latin1Chars(u"abc") + Bytes(6, 'P');
    Bytes third = Bytes(4, 'P') + U16(4) + U8(0x0C) + U16(1) + U32(4) + Latin1Chars(u"de");
    Bytes fourth = U8(1) + WideChars(u"日文") + U32(0) + Bytes(4, 'Q');
    Bytes sst = Record(0x00FC, first) + Record(0x003C, second) + Record(0x003C, third) + Record(0x003C, fourth);
    Bytes cells = LabelSst(0, 0, 0) + LabelSst(0, 1, 1) + LabelSst(0, 2, 2);
    std::vector<SHEET> sheets{{Biff8String(u"rich", 1), 0, cells}};
    WORKBOOK_DATA book = ReadBoth(Write("rich.xls", WorkbookStream(8, Biff8Globals(false), sheets, sst)));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].Text(1, 1), "红字");
    EXPECT_EQ(book.sheets[0].Text(1, 2), "abc");
    EXPECT_EQ(book.sheets[0].Text(1, 3), "de日文");
}

Bytes Biff5Globals(unsigned codePage)
{
    Bytes out = Record(0x0042, U16(codePage)) + Record(0x0022, U16(1));
    for (int i = 0; i < 4; ++i)
        out += Biff5Font();
    out += Record(0x041E, U16(164) + Biff5String("yyyy-mm-dd hh:mm:ss", 1));
    for (int i = 0; i < 15; ++i)
        out += Biff5Xf(0, true);
    for (unsigned format : {0u, 14u, 22u, 20u, 164u})
        out += Biff5Xf(format);
    return out;
}

TEST_F(XlsCorpus, Biff5InItsCodePageWith1904Dates)
{
    const Bytes gbkSheet = "\xca\xfd\xbe\xdd\xb1\xed";  // 数据表
    const Bytes gbkTerminal = "\xd6\xd5\xb6\xcb";      // 终端
    const Bytes gbkResult = "\xbd\xe1\xb9\xfb";        // 结果
    Bytes longText(300, 'L');
    Bytes cells = Record(0x0204, Place(0, 0, kGeneral) + Biff5String(gbkTerminal + " 01")) +
                  Record(0x00D6, Place(0, 1, kGeneral) + Biff5String(gbkResult) + U8(1) + U8(0) + U8(0)) +
                  Formula(1, 0, SpecialResult(0)) + Record(0x0207, Biff5String("=A1")) +
                  Formula(1, 1, NumberResult(3.5)) + Formula(1, 2, SpecialResult(1, 1)) +
                  Formula(1, 3, SpecialResult(2, 0x2A)) +
                  // A formula's text continued in a CONTINUE record.
                  Formula(2, 0, SpecialResult(0)) + Record(0x0207, U16(300) + longText.substr(0, 100)) +
                  Record(0x003C, longText.substr(100)) +
                  Number(3, 0, 1, kDate) + Number(3, 1, 44000.25, kCustomDateTime) + Rk(3, 2, (44000u << 2) | 2, kDate);
    std::vector<SHEET> sheets{{Biff5String(gbkSheet, 1), 0, cells}, {Biff5String("Plain", 1), 0, Number(0, 0, 1)}};
    WORKBOOK_DATA book = ReadBoth(Write("biff5.xls", WorkbookStream(5, Biff5Globals(936), sheets), "Book"));
    ASSERT_EQ(book.sheets.size(), 2u);
    const WorkSheet& s = book.sheets[0];
    EXPECT_EQ(s.Name(), "数据表");
    EXPECT_EQ(s.Text(1, 1), "终端 01");
    EXPECT_EQ(s.Text(1, 2), "结果");
    EXPECT_EQ(s.Text(2, 1), "=A1");
    EXPECT_EQ(s.Text(3, 1), longText);
    EXPECT_EQ(s.Text(4, 1), "1904-01-02");
    EXPECT_EQ(s.Text(4, 3), "2024-06-19");
}

TEST_F(XlsCorpus, Biff5DoubleByteCharacterSplitBetweenRecords)
{
    // A formula's text in GB18030 whose two- and four-byte characters are cut by the
    // CONTINUE boundary; the count is of bytes. (xlrd counts characters here and cannot
    // read such a record, so the expected text is written out.)
    const Bytes text = "\xbd\xe1\xb9\xfb\x95\x32\x82\x36\xd6\xd5";  // 结果𠀀终
    Bytes cells;
    for (unsigned cut = 1; cut < text.size(); ++cut)
        cells += Formula(cut, 0, SpecialResult(0)) + Record(0x0207, U16(static_cast<unsigned>(text.size())) + text.substr(0, cut)) +
                 Record(0x003C, text.substr(cut));
    std::string path = Write("split.xls", WorkbookStream(5, Biff5Globals(936), {{Biff5String("s", 1), 0, cells}}), "Book");
    WORKBOOK_DATA book;
    std::string error;
    ASSERT_TRUE(ReadXlsWorkbook(path, book, &error)) << error;
    for (unsigned cut = 1; cut < text.size(); ++cut)
        EXPECT_EQ(book.sheets[0].Text(cut + 1, 1), "结果\U00020000终") << "cut after byte " << cut;
}

TEST_F(XlsCorpus, OlderFormatsAreRefusedWithAClearMessage)
{
    for (unsigned bof : {0x0009u, 0x0209u, 0x0409u}) {
        Bytes stream = Record(bof, U16(0) + U16(0x0010)) + Record(0x0203, Place(0, 0, 0) + F64(1)) + Record(0x000A, "");
        std::string bare = dir.File("old" + std::to_string(bof) + ".xls");
        WriteFile(bare, stream);
        WORKBOOK_DATA book;
        std::string error;
        EXPECT_FALSE(ReadWorkbookFile(bare, book, &error));
        EXPECT_NE(error.find("BIFF2-4"), std::string::npos) << error;
        std::string wrapped = Write("wrapped" + std::to_string(bof) + ".xls", stream);
        EXPECT_FALSE(ReadWorkbookFile(wrapped, book, &error));
        EXPECT_NE(error.find("BIFF2-4"), std::string::npos) << error;
    }
    // Encrypted workbooks are refused rather than read as garbage.
    Bytes globals = Biff8Globals(false) + Record(0x002F, U16(1) + Bytes(52, '\0'));
    std::string path = Write("protected.xls", WorkbookStream(8, globals, {{Biff8String(u"s", 1), 0, Number(0, 0, 1)}}));
    WORKBOOK_DATA book;
    std::string error;
    EXPECT_FALSE(ReadXlsWorkbook(path, book, &error));
    EXPECT_EQ(error, "workbook is password protected");
}

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(XlsCorpus, DeclaredDimensionsAllocateNothing)
{
    // DIMENSIONS records declaring 4 million and 65,536 x 256 cells, twice in one sheet, on a
    // sheet of three cells: the sheet is read for what it holds.
    Bytes dims = Record(0x0200, U32(0) + U32(4000000) + U16(0) + U16(256) + U16(0));
    Bytes cells = dims + Number(0, 0, 1) + dims + Number(65535, 255, 2) + Rk(7, 7, (3u << 2) | 2);
    std::string path = Write("dims.xls", WorkbookStream(8, Biff8Globals(false), {{Biff8String(u"d", 1), 0, cells}}));
    long before = PeakKb();
    WORKBOOK_DATA book = ReadBoth(path);
    EXPECT_LT(PeakKb() - before, 16 * 1024);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].CellCount(), 3u);
    EXPECT_EQ(book.sheets[0].Text(65536, 256), "2");
}

TEST_F(XlsCorpus, SheetListNamingTheSameRecordsOverAndOverIsRefused)
{
    // 3,000 sheet entries all pointing at one sheet of 20,000 blank cells: read one after the
    // other they would be 60 million records.
    Bytes blanks;
    for (unsigned i = 0; i < 20000; ++i)
        blanks += Blank(i, 0);
    Bytes one = WorkbookStream(8, Biff8Globals(false), {{Biff8String(u"s", 1), 0, blanks}});
    // The single sheet entry is copied: every copy keeps the offset of the one sheet.
    size_t entry = one.find(Bytes("\x85\x00", 2));
    ASSERT_NE(entry, Bytes::npos);
    size_t entrySize = 4 + (static_cast<uint8_t>(one[entry + 2]) | static_cast<uint8_t>(one[entry + 3]) << 8);
    Bytes entries;
    for (int i = 0; i < 3000; ++i)
        entries += one.substr(entry, entrySize);
    Bytes globals = one.substr(0, entry) + entries + one.substr(entry + entrySize);
    // The sheet moved by the added entries: move its offset along.
    size_t sheetAt = globals.rfind(Bof(8, 0x0010));
    ASSERT_NE(sheetAt, Bytes::npos);
    for (int i = 0; i < 3000; ++i)
        globals.replace(entry + i * entrySize + 4, 4, U32(static_cast<uint32_t>(sheetAt)));
    std::string path = dir.File("overlap.xls");
    WriteFile(path, globals);
    WORKBOOK_DATA book;
    std::string error;
    EXPECT_FALSE(ReadXlsWorkbook(path, book, &error));
    EXPECT_EQ(error, "damaged workbook (its sheets overlap)");
}

TEST_F(XlsCorpus, LongestCellsOfOurOwnWriterReadBack)
{
    // 32,767 characters (the most a cell holds), ASCII and Chinese, each crossing several
    // CONTINUE records, with cells after them.
    TExcelUnit excel;
    ASSERT_TRUE(excel.NewWorkbook());
    std::string chinese;
    for (int i = 0; i < 32767; ++i)
        chinese += i % 2 ? "汉" : "字";
    ASSERT_TRUE(excel.SetCell(1, 1, std::string(32767, 'q')));
    ASSERT_TRUE(excel.SetCell(1, 2, chinese));
    ASSERT_TRUE(excel.SetCell(2, 1, "after"));
    std::string path = dir.File("longest.xls");
    ASSERT_TRUE(excel.SaveAs(path)) << excel.LastError();
    WORKBOOK_DATA book = ReadBoth(path);
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].Text(1, 1), std::string(32767, 'q'));
    EXPECT_EQ(book.sheets[0].Text(1, 2), chinese);
    EXPECT_EQ(book.sheets[0].Text(2, 1), "after");
}

} // namespace
