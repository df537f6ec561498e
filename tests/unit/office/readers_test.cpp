// Reading .xlsx (from openpyxl and xlsxwriter, and hand-made parts) and .csv files.
#include "officetestkit.h"

#include "office/excelunit.h"
#include "office/workbookreaders.h"

using namespace officetest;

namespace {

// Each test gets its own ScratchDir for input files and one TExcelUnit that the test opens file
// after file.
class Readers : public ::testing::Test {
protected:
    ScratchDir dir;
    TExcelUnit excel;

    // A zip package made by Python's zipfile from part name → XML text pairs.
    std::string MakeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts)
    {
        // The script takes sys.argv[1], which is args[0], as the archive. Part i takes argv[2i+2],
        // its file on disk, and argv[2i+3], its name inside the zip. For i = 1 that is argv[4] and
        // argv[5], which are args[3] and args[4].
        std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
        std::vector<std::string> args{dir.File(name)};
        for (size_t i = 0; i < parts.size(); ++i) {
            // Part contents go through files rather than into the script text, so XML with quotes
            // or non-ASCII text needs no escaping.
            std::string partFile = dir.File(name + ".part" + std::to_string(i));
            WriteFile(partFile, parts[i].second);
            script += "z.write(sys.argv[" + std::to_string(2 * i + 2) + "], sys.argv[" + std::to_string(2 * i + 3) + "])\n";
            args.push_back(partFile);
            args.push_back(parts[i].first);
        }
        script += "z.close()\n";
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot stand in
        // a function that returns a string. A failed zip shows up again when Open fails.
        EXPECT_EQ(RunPython(dir, script, args).status, 0);
        return args[0];
    }
};

// The workbook's one sheet, 表一, is found through rId1, which kRelsXml resolves to
// worksheets/sheet1.xml relative to xl/.
const char* kWorkbookXml =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="表一" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* kRelsXml =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
    R"(Target="worksheets/sheet1.xml"/></Relationships>)";

// Wraps row XML in a worksheet's sheetData, so tests write only the rows.
std::string SheetXml(const std::string& rows)
{
    return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + rows +
           "</sheetData></worksheet>";
}

TEST_F(Readers, OpenpyxlWorkbookWithDatesNumbersChineseAndGaps)
{
    std::string path = dir.File("openpyxl.xlsx");
    PYTHON_RUN run = RunPython(dir, R"PY(
import sys, datetime, openpyxl
book = openpyxl.Workbook()
s = book.active
s.title = '清单'
s['A1'] = 'QrCode'; s['C1'] = 'SN'
s['A2'] = 'abc'; s['C2'] = 42; s['D2'] = 0.25
s['A3'] = datetime.date(2023, 12, 31); s['C3'] = '００１'
s['A4'] = datetime.datetime(2024, 2, 29, 8, 0, 5); s['C4'] = datetime.time(23, 59, 58)
s['B5'] = True
second = book.create_sheet('第二')
second['AA5'] = 'x'
book.save(sys.argv[1])
)PY", {path});
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    ASSERT_EQ(excel.SheetCount(), 2);
    EXPECT_EQ(excel.SheetName(1), "清单");
    // B1 was never written, so the gap between A1 and C1 reads as an empty string.
    EXPECT_EQ(excel.Cell(1, 2), "");
    EXPECT_EQ(excel.Cell(2, 3), "42");
    EXPECT_EQ(excel.Cell(2, 4), "0.25");
    EXPECT_EQ(excel.Cell(3, 1), "2023-12-31");
    EXPECT_EQ(excel.Cell(3, 3), "００１");
    EXPECT_EQ(excel.Cell(4, 1), "2024-02-29 08:00:05");
    EXPECT_EQ(excel.Cell(4, 3), "23:59:58");
    EXPECT_EQ(excel.Cell(5, 2), "TRUE");
    // Rows 1 to 5 on the first sheet.
    EXPECT_EQ(excel.UsedRows(), 5);
    ASSERT_TRUE(excel.SelectSheet(2));
    EXPECT_EQ(excel.Cell(5, 27), "x");
    EXPECT_EQ(excel.UsedRows(), 1);   // the used range is AA5 alone
    EXPECT_EQ(excel.UsedColumns(), 1);
    // UsedRows counts the rows of the used range, while LastUsedRow gives its last row number: AA5
    // alone gives 1 and 5.
    EXPECT_EQ(excel.LastUsedRow(), 5);
}

// The text-formatted '000123' must keep its leading zeros, 3.0 reads as 3, and the formula reads
// as the cached result 2 passed to write_formula.
TEST_F(Readers, XlsxwriterWorkbookWithSharedStringsAndTextNumbers)
{
    std::string path = dir.File("xlsxwriter.xlsx");
    PYTHON_RUN run = RunPython(dir, R"PY(
import sys, datetime, xlsxwriter
book = xlsxwriter.Workbook(sys.argv[1])
s = book.add_worksheet('数据')
text = book.add_format({'num_format': '@'})
date = book.add_format({'num_format': 'yyyy/mm/dd'})
s.write_string(0, 0, 'key'); s.write_string(0, 1, 'value')
s.write_string(1, 0, '000123', text); s.write_number(1, 1, 3.0)
s.write_string(2, 0, '中文'); s.write_number(2, 1, -1234567.125)
s.write_datetime(3, 0, datetime.datetime(1999, 1, 2), date); s.write_formula(3, 1, '=1+1', None, 2)
book.close()
)PY", {path});
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    EXPECT_EQ(excel.Cell(2, 1), "000123");
    EXPECT_EQ(excel.Cell(2, 2), "3");
    EXPECT_EQ(excel.Cell(3, 1), "中文");
    EXPECT_EQ(excel.Cell(3, 2), "-1234567.125");
    EXPECT_EQ(excel.Cell(4, 1), "1999-01-02");
    EXPECT_EQ(excel.Cell(4, 2), "2");
}

// Cell 1,3 points at shared string 99 of a one-entry table. Cells without r take the next column,
// and the row without r takes the next row.
TEST_F(Readers, XlsxInlineStringsPhoneticRunsAndCellsWithoutReferences)
{
    std::string sheet = SheetXml(
        R"(<row r="1"><c t="inlineStr"><is><r><t>富</t></r><r><t xml:space="preserve"> 文本</t></r>)"
        R"(<rPh><t>ふ</t></rPh></is></c><c t="s"><v>0</v></c><c t="s"><v>99</v></c><c><v>7</v></c></row>)"
        R"(<row><c t="e"><v>#N/A</v></c><c r="C2" t="str"><v>f</v></c></row>)");
    std::string sst = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                      R"(<si><t>共享</t></si></sst>)";
    std::string path = MakeZip("inline.xlsx", {{"xl/workbook.xml", kWorkbookXml},
                                               {"xl/_rels/workbook.xml.rels", kRelsXml},
                                               {"xl/sharedStrings.xml", sst},
                                               {"xl/worksheets/sheet1.xml", sheet}});
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    EXPECT_EQ(excel.SheetName(1), "表一");
    // The two runs are joined, and the phonetic ふ in rPh is left out.
    EXPECT_EQ(excel.Cell(1, 1), "富 文本");
    EXPECT_EQ(excel.Cell(1, 2), "共享");
    EXPECT_EQ(excel.Cell(1, 3), "");  // index past the table
    // With no r attribute, this cell is placed after the three cells before it, in column 4.
    EXPECT_EQ(excel.Cell(1, 4), "7");
    // Row 2 has no r attribute and follows row 1. C2's explicit reference leaves B2 empty.
    EXPECT_EQ(excel.Cell(2, 1), "#N/A");
    EXPECT_EQ(excel.Cell(2, 3), "f");
}

// CRLF endings, a UTF-8 byte order mark, GB18030 bytes without one, and quoted fields must all
// give the same header and values.
TEST_F(Readers, CsvEncodingsAndQuoting)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain", "a,b\r\n1,2\r\n"},
        {"bom", "\xEF\xBB\xBF" "a,b\n1,2"},
        {"gb18030", "a,b\n1,2\n\xD6\xD0\xCE\xC4,x\n"},  // 中文 in GB18030
        {"quoted", "a,\"b\"\n1,\"2\"\n\"中文\",\"x, \"\"y\"\"\nz\"\n"},
    };
    for (const auto& c : cases) {
        std::string path = dir.File(std::string(c.name) + ".csv");
        WriteFile(path, c.bytes);
        ASSERT_TRUE(excel.Open(path)) << c.name << ": " << excel.LastError();
        // A CSV's single sheet is named by the file name without .csv.
        EXPECT_EQ(excel.SheetName(1), c.name);
        EXPECT_EQ(excel.Cell(1, 1), "a") << c.name;
        EXPECT_EQ(excel.Cell(1, 2), "b") << c.name;
        EXPECT_EQ(excel.Cell(2, 2), "2") << c.name;
    }
    EXPECT_TRUE(excel.Open(dir.File("gb18030.csv")));
    EXPECT_EQ(excel.Cell(3, 1), "中文");
    EXPECT_TRUE(excel.Open(dir.File("quoted.csv")));
    // Doubled quotes become one, and the newline inside quotes stays in the cell, so the four text
    // lines make three rows.
    EXPECT_EQ(excel.Cell(3, 2), "x, \"y\"\nz");
    EXPECT_EQ(excel.UsedRows(), 3);

    std::string gaps = dir.File("gaps.csv");
    // Row 1 has c in column 3 and row 2 is empty. Row 3 has an empty quoted field, then x in
    // column 2. Only columns B and C hold text, so UsedColumns is 2.
    WriteFile(gaps, ",,c\n\n\"\",x,\n");
    ASSERT_TRUE(excel.Open(gaps));
    EXPECT_EQ(excel.Cell(1, 3), "c");
    EXPECT_EQ(excel.Cell(3, 2), "x");
    EXPECT_EQ(excel.UsedRows(), 3);
    EXPECT_EQ(excel.UsedColumns(), 2);
}

// FindColumn(row, name, localeAware) gives the 1-based column of the first header equal to name
// ignoring case, or 0 if there is none. Both qrcode and QrCode match, and column 3 comes first.
TEST_F(Readers, FindColumnPlainAndLocaleAware)
{
    std::string path = dir.File("head.csv");
    WriteFile(path, "Zeta,ÄRGER,qrcode,QrCode\n");
    ASSERT_TRUE(excel.Open(path));
    EXPECT_EQ(excel.FindColumn(1, "QRCODE", false), 3);  // the first match
    EXPECT_EQ(excel.FindColumn(1, "ärger", false), 0);   // plain: ASCII letters only
    // Locale-aware comparison folds Ä as well.
    EXPECT_EQ(excel.FindColumn(1, "ärger", true), 2);
    EXPECT_EQ(excel.FindColumn(1, "zeta", true), 1);
    // Row 2 does not exist in this one-line file, so nothing matches.
    EXPECT_EQ(excel.FindColumn(2, "Zeta", false), 0);
    EXPECT_EQ(excel.RangeValue(1, 1, 1, 1), "Zeta");
    // Cells of a row are joined by a tab. Row 2 is empty and adds nothing to B1:C2.
    EXPECT_EQ(excel.RangeValue(1, 2, 2, 3), "ÄRGER\tqrcode");
}

} // namespace
