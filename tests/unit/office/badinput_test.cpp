// Damaged, hostile and oversized files: each is refused (or read within the caps) without a
// crash or an unbounded allocation.
#include "officetestkit.h"

#include "office/excelunit.h"
#include "office/workbookreaders.h"

#include <sys/resource.h>

using namespace officetest;

namespace {

class BadInput : public ::testing::Test {
protected:
    // Each test gets a fresh scratch directory and a fresh TExcelUnit, so state never carries from
    // one test to the next.
    ScratchDir dir;
    TExcelUnit excel;

    std::string Python(const std::string& name, const std::string& script)
    {
        // The script gets the target path as its only argument. A nonzero exit fails the check but
        // still returns the path, so later steps see a missing or partial file.
        std::string path = dir.File(name);
        PYTHON_RUN run = RunPython(dir, script, {path});
        EXPECT_EQ(run.status, 0) << name;
        return path;
    }

    std::string GoodXls()
    {
        // 2000 rows of a text and a number, the known-good source for the cut files and the cap
        // tests.
        return Python("good.xls", R"PY(
import sys, xlwt
b = xlwt.Workbook(encoding='utf-8'); s = b.add_sheet('s')
for r in range(2000): s.write(r, 0, 'row%d' % r); s.write(r, 1, r)
b.save(sys.argv[1])
)PY");
    }
    std::string GoodXlsx()
    {
        return Python("good.xlsx", R"PY(
import sys, openpyxl
b = openpyxl.Workbook(); s = b.active
for r in range(1, 2001): s.cell(r, 1, 'row%d' % r); s.cell(r, 2, r)
b.save(sys.argv[1])
)PY");
    }
};

long PeakKb()
{
    rusage usage{};
    // ru_maxrss is the peak resident size, in kilobytes on Linux. It never falls, so a difference
    // between two readings only shows growth above the earlier peak.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(BadInput, TruncatedAndCorruptedWorkbooksAreRefused)
{
    for (const std::string& good : {GoodXls(), GoodXlsx()}) {
        std::string bytes = ReadFile(good);
        std::string extension = good.substr(good.rfind('.'));
        // Keeps 8 bytes, 600 bytes, half the file and all but the last 30 bytes. Each cut keeps
        // the original extension.
        for (size_t keep : {size_t{8}, size_t{600}, bytes.size() / 2, bytes.size() - 30}) {
            std::string cut = dir.File("cut" + std::to_string(keep) + extension);
            WriteFile(cut, bytes.substr(0, keep));
            EXPECT_FALSE(excel.Open(cut)) << cut;
        }
        // Flipped bytes in the middle: refused or read, but never a crash.
        std::string flipped = bytes;
        // Inverts up to 64 bytes starting a third of the way in, and stops early if the file ends
        // first.
        for (size_t i = flipped.size() / 3; i < flipped.size() / 3 + 64 && i < flipped.size(); ++i)
            flipped[i] = static_cast<char>(~flipped[i]);
        std::string damaged = dir.File("damaged" + extension);
        WriteFile(damaged, flipped);
        // The result is ignored. The only check is that no more than the 2000 rows written come
        // back.
        excel.Open(damaged);
        EXPECT_LE(excel.UsedRows(), 2000);
    }
}

TEST_F(BadInput, WrongContentUnderAWorkbookExtension)
{
    std::string oleOnly("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    oleOnly.append(600, '\0');
    const std::pair<const char*, std::string> cases[] = {
        {"text.xls", "QrCode,SN\nA,1\n"},
        {"text.xlsx", "QrCode,SN\nA,1\n"},
        {"empty.xls", ""},
        {"ole-only.xls", oleOnly},
        {"zip-only.xlsx", "PK\x03\x04 not really a zip"},
        {"binary.csv", std::string("\xFF\xFE\x00\x81\x30\xFF", 6)},
    };
    for (const auto& [name, bytes] : cases) {
        std::string path = dir.File(name);
        WriteFile(path, bytes);
        EXPECT_FALSE(excel.Open(path)) << name;
        // Every refusal must leave a message and no sheets.
        EXPECT_FALSE(excel.LastError().empty()) << name;
        EXPECT_EQ(excel.SheetCount(), 0);
    }
    EXPECT_FALSE(excel.Open(dir.File("missing.xls")));
    // A missing file and a path built from an empty name are refused too.
    EXPECT_FALSE(excel.Open(dir.File("")));
}

TEST_F(BadInput, WorkbookWithoutSheetsIsRefused)
{
    std::string path = Python("nosheet.xlsx", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>')
z.close()
)PY");
    WORKBOOK_DATA book;
    std::string error;
    // The reader itself accepts a workbook that lists no sheets and returns an empty list; the
    // refusal comes from the TExcelUnit open.
    EXPECT_TRUE(ReadXlsxWorkbook(path, book, &error)) << error;
    EXPECT_TRUE(book.sheets.empty());
    EXPECT_FALSE(excel.Open(path));
}

TEST_F(BadInput, XlsDeclaringHugeDimensionsIsReadForWhatItHolds)
{
    // A one-cell workbook whose DIMENSIONS record claims 65536 rows x 256 columns: nothing is
    // allocated for the declared size.
    ASSERT_TRUE(excel.NewWorkbook());
    ASSERT_TRUE(excel.SetCell(1, 1, "x"));
    std::string path = dir.File("dims.xls");
    ASSERT_TRUE(excel.SaveAs(path));
    std::string bytes = ReadFile(path);
    const std::string declared("\x00\x02\x0E\x00\0\0\0\0\x01\0\0\0\0\0\x01\0", 16);
    // The record is found by its exact bytes in the saved file; if they are not there, the ASSERT
    // stops the test.
    size_t at = bytes.find(declared);
    ASSERT_NE(at, std::string::npos);
    // Replaces the 12 bytes after the record's first four with the larger extent, keeping the
    // file's length unchanged.
    bytes.replace(at + 4, 12, std::string("\0\0\0\0\0\0\x01\0\0\0\0\x01", 12));
    WriteFile(path, bytes);

    long before = PeakKb();
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    EXPECT_EQ(excel.Cell(1, 1), "x");
    EXPECT_EQ(excel.UsedRows(), 1);
    // Growth has to stay under 32 MB.
    EXPECT_LT(PeakKb() - before, 32 * 1024);
}

TEST_F(BadInput, ZipBombStopsAtThePartCap)
{
    // 300 MB of one repeated row inflate from well under a megabyte.
    std::string path = Python("bomb.xlsx", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="r"><sheets><sheet name="s" r:id="rId1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:
    f.write(b'<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>')
    chunk = b'A' * (1 << 20)
    for i in range(300):
        f.write(chunk)
    f.write(b'</t></is></c></row></sheetData></worksheet>')
z.close()
)PY");
    WORKBOOK_LIMITS limits;
    // The 64 MiB part cap is well below the 300 MiB the sheet inflates to. The read must stop with
    // "sheet too large", and the 200 MB peak bound shows it did not hold the whole part.
    limits.maxPartBytes = 64 << 20;
    long before = PeakKb();
    WORKBOOK_DATA book;
    std::string error;
    EXPECT_FALSE(ReadXlsxWorkbook(path, book, &error, limits));
    EXPECT_EQ(error, "sheet too large");
    EXPECT_LT(PeakKb() - before, 200 * 1024) << "peak grew by more than 200 MB";
    // With the default caps the same file is refused as well (libxml2 limits one text node).
    EXPECT_FALSE(excel.Open(path));
}

TEST_F(BadInput, CellAndTextCapsStopTheRead)
{
    WORKBOOK_LIMITS fewCells;
    // 1000 cells is below the 4000 cells (2000 rows × 2) in each good file.
    fewCells.maxCells = 1000;
    WORKBOOK_LIMITS littleText;
    // 4000 text bytes is below the 12890 bytes of names "row0" to "row1999" (40 + 450 + 5400 +
    // 7000).
    littleText.maxTextBytes = 4000;
    WORKBOOK_DATA book;
    std::string error;
    for (const std::string& path : {GoodXls(), GoodXlsx()}) {
        EXPECT_FALSE(ReadWorkbookFile(path, book, &error, fewCells)) << path;
        EXPECT_FALSE(ReadWorkbookFile(path, book, &error, littleText)) << path;
        // With the default caps the same files read normally.
        EXPECT_TRUE(ReadWorkbookFile(path, book, &error)) << path << ": " << error;
    }
    std::string csv = dir.File("many.csv");
    std::string wide;
    // 5000 commas put x in column 5001 of row 1. The 3000 newlines after "x\n" leave rows 2..3001
    // empty, so y lands in row 3002.
    wide.append(5000, ',');
    wide.append("x\n");
    wide.append(3000, '\n');
    wide.append("y");
    WriteFile(csv, wide);
    WORKBOOK_LIMITS oneCell;
    oneCell.maxCells = 1;
    // The file holds two non-empty cells, so a cap of one cell refuses it.
    EXPECT_FALSE(ReadWorkbookFile(csv, book, &error, oneCell));
    ASSERT_TRUE(ReadWorkbookFile(csv, book, &error)) << error;
    EXPECT_EQ(book.sheets[0].Text(1, 5001), "x");
    EXPECT_EQ(book.sheets[0].Text(3002, 1), "y");
}

TEST_F(BadInput, MillionRowSheetAndFortyThousandCharacterCell)
{
    // Written by hand: spreadsheet writers cut cells at 32767 characters.
    std::string path = Python("tall.xlsx", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('xl/workbook.xml', '<workbook xmlns:r="r"><sheets><sheet name="tall" r:id="rId1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/s.xml"/></Relationships>')
z.writestr('xl/worksheets/s.xml', '<worksheet><dimension ref="A1:XFD1048576"/><sheetData>'
    '<row r="1"><c r="A1" t="inlineStr"><is><t>top</t></is></c></row>'
    '<row r="2"><c r="A2" t="inlineStr"><is><t>' + 'W' * 40000 + '</t></is></c></row>'
    '<row r="1048576"><c r="B1048576" t="inlineStr"><is><t>bottom</t></is></c></row></sheetData></worksheet>')
z.close()
)PY");
    long before = PeakKb();
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    EXPECT_LT(PeakKb() - before, 64 * 1024);  // a sparse sheet costs what it holds
    // The used row count runs to the last row with a cell, 1048576, though only three rows hold
    // anything.
    EXPECT_EQ(excel.UsedRows(), 1048576);
    EXPECT_EQ(excel.Cell(1048576, 2), "bottom");
    // The 40000-character cell is kept whole, with no cut at 32767.
    EXPECT_EQ(excel.Cell(2, 1).size(), 40000u);
    // The .xls format cannot hold either: saving is refused, not truncated.
    EXPECT_FALSE(excel.SaveAs(dir.File("tall.xls")));

    // A row past the largest sheet.
    std::string beyond = Python("beyond.xlsx", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('xl/workbook.xml', '<workbook xmlns:r="r"><sheets><sheet name="s" r:id="rId1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="/xl/worksheets/s.xml"/></Relationships>')
z.writestr('xl/worksheets/s.xml', '<worksheet><sheetData><row r="1048577"><c r="A1048577"><v>1</v></c></row></sheetData></worksheet>')
z.close()
)PY");
    // Row 1048577 is one past the last row, 1048576, that was accepted above, so the open fails.
    EXPECT_FALSE(excel.Open(beyond));
}

TEST_F(BadInput, CellsOutOfOrderAreSortedInWithoutQuadraticWork)
{
    // 200,000 rows from the bottom up (inserting each at the front would take hours), and a
    // cell given twice: the later one stays.
    std::string path = Python("reversed.xlsx", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('xl/workbook.xml', '<workbook xmlns:r="r"><sheets><sheet name="s" r:id="rId1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/s.xml"/></Relationships>')
rows = ''.join('<row r="%d"><c r="B%d"><v>%d</v></c><c r="A%d"><v>%d</v></c></row>' % (r, r, r, r, -r) for r in range(200000, 0, -1))
z.writestr('xl/worksheets/s.xml', '<worksheet><sheetData>' + rows + '<row r="7"><c r="A7"><v>70</v></c></row></sheetData></worksheet>')
z.close()
)PY");
    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    // 200000 rows, each with cells given as B before A, all arriving from the highest row number
    // down.
    EXPECT_EQ(excel.UsedRows(), 200000);
    // Column A holds -r and column B holds r, so A1 is "-1" and B200000 is "200000".
    EXPECT_EQ(excel.Cell(1, 1), "-1");
    EXPECT_EQ(excel.Cell(200000, 2), "200000");
    // The row 7 given again at the end replaces A7's -7 with 70; B7 from the first row 7 stays 7.
    EXPECT_EQ(excel.Cell(7, 1), "70");
    EXPECT_EQ(excel.Cell(7, 2), "7");
    // 200000 rows × 2 cells = 400000, so the repeated A7 replaced a cell rather than adding one.
    EXPECT_EQ(excel.Workbook().sheets[0].CellCount(), 400000u);
}

TEST_F(BadInput, EntityExpansionIsNotFollowed)
{
    // A billion-laughs document and an external entity: neither expands nor reads the file.
    std::string secret = dir.File("secret.txt");
    WriteFile(secret, "SECRET");
    std::string path = Python("entities.xlsx", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('xl/workbook.xml', '<workbook xmlns:r="r"><sheets><sheet name="s" r:id="rId1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/s.xml"/></Relationships>')
lol = '<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">' + ''.join('<!ENTITY %s "%s">' % (chr(98 + i), ('&%s;' % chr(97 + i)) * 10) for i in range(9)) + '<!ENTITY x SYSTEM "file://' + sys.argv[1].rsplit('/', 1)[0] + '/secret.txt">]>'
z.writestr('xl/worksheets/s.xml', lol + '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&j;</t></is></c><c r="B1" t="inlineStr"><is><t>&x;</t></is></c></row></sheetData></worksheet>')
z.close()
)PY");
    long before = PeakKb();
    EXPECT_FALSE(excel.Open(path));   // a part that declares entities is refused
    // Entity j stands for 10^10 characters (10 at a, times ten at each of the nine levels b..j),
    // so staying under 100 MB shows it was never expanded.
    EXPECT_LT(PeakKb() - before, 100 * 1024);
    EXPECT_EQ(excel.Cell(1, 2).find("SECRET"), std::string::npos);
    // Cell A1 must not hold even part of that expansion.
    EXPECT_LT(excel.Cell(1, 1).size(), 1000u);
}

} // namespace
