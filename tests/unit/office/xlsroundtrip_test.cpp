// Workbooks written by TExcelUnit read back identically through our reader and
// through Python's xlrd, and the .xls files Python's xlwt writes read correctly through ours.
#include "officetestkit.h"

#include "office/excelunit.h"
#include "office/workbookreaders.h"
#include "office/xlswriter.h"

#include <set>

using namespace officetest;

namespace {

// Every non-empty cell as "sheet!A1=text".
std::set<std::string> CellLines(const WORKBOOK_DATA& book)
{
    // A set makes the comparison ignore order. Keys put the column number before the row: AA5
    // holding AA5 on 序列号 becomes 序列号!27:5=AA5. Empty cells are left out, so formatting alone does
    // not count.
    std::set<std::string> lines;
    for (const WorkSheet& sheet : book.sheets)
        for (const SHEET_ROW& row : sheet.Rows())
            for (const SHEET_CELL& cell : row.cells)
                if (!cell.text.empty())
                    lines.insert(sheet.Name() + "!" + std::to_string(cell.column) + ":" + std::to_string(row.row) +
                                 "=" + cell.text);
    return lines;
}

// Each test writes into its own ScratchDir through one TExcelUnit.
class XlsRoundTrip : public ::testing::Test {
protected:
    ScratchDir dir;
    TExcelUnit excel;

    std::string XlrdDump(const std::string& path)
    {
        // kDumpWithPython prints lines the tests search for, such as sheet!A2=text|format and
        // sheet!widthB=width. Its output goes into the failure message.
        PYTHON_RUN run = RunPython(dir, kDumpWithPython, {path});
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
};

TEST_F(XlsRoundTrip, TextCellsChineseSheetsAndWidthsSurviveBothReaders)
{
    ASSERT_TRUE(excel.NewWorkbook());
    ASSERT_TRUE(excel.RenameSheet(1, "序列号"));
    ASSERT_TRUE(excel.SetCell(1, 1, "QrCode"));
    ASSERT_TRUE(excel.SetCell(1, 2, "SN"));
    ASSERT_TRUE(excel.SetCell(2, 1, "000123"));
    // Quotes, a comma and a space must survive as written.
    ASSERT_TRUE(excel.SetCell(2, 2, "终端 \"A\", 1"));
    // Columns 27 and 52 are AA and AZ, past the single-letter columns.
    ASSERT_TRUE(excel.SetCell(5, 27, "AA5"));
    ASSERT_TRUE(excel.SetCell(5, 52, "AZ5"));
    // Width 20 shows in the dump as 5120, that is 20 × 256.
    ASSERT_TRUE(excel.SetColumnWidth(2, 20));
    ASSERT_TRUE(excel.AddSheet());
    ASSERT_EQ(excel.SheetCount(), 2);
    ASSERT_TRUE(excel.RenameSheet(2, "模板二"));
    ASSERT_TRUE(excel.SetCell(1, 1, "第二页"));
    ASSERT_TRUE(excel.AddSheet());
    ASSERT_EQ(excel.SheetName(3), "Sheet1");  // the first free default name
    std::string path = dir.File("out.xls");
    ASSERT_TRUE(excel.SaveAs(path)) << excel.LastError();

    WORKBOOK_DATA back;
    std::string error;
    ASSERT_TRUE(ReadXlsWorkbook(path, back, &error)) << error;
    // Our reader must give back exactly the non-empty cells held in memory.
    EXPECT_EQ(CellLines(back), CellLines(excel.Workbook()));
    ASSERT_EQ(back.sheets.size(), 3u);
    EXPECT_EQ(back.sheets[1].Name(), "模板二");

    std::string dump = XlrdDump(path);
    // Each text cell listed is expected with the @ text format, so 000123 stays text for xlrd.
    for (const char* line : {"序列号!A2=000123|@", "序列号!B2=终端 \"A\", 1|@", "序列号!AA5=AA5|@",
                             "序列号!AZ5=AZ5|@", "模板二!A1=第二页|@", "序列号!widthB=5120"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
}

TEST_F(XlsRoundTrip, SharedStringsRunIntoContinueRecords)
{
    // Long ASCII and Chinese strings, a single string longer than one record, and enough
    // distinct strings that the table crosses several record boundaries at odd places.
    ASSERT_TRUE(excel.NewWorkbook());
    std::string longChinese;
    for (int i = 0; i < 5000; ++i)
        longChinese += "汉";
    ASSERT_TRUE(excel.SetCell(1, 1, longChinese));
    ASSERT_TRUE(excel.SetCell(1, 2, std::string(7000, 'x')));
    // Rows 2 to 3000 fill column 1 + r % 3. For r = 3000 that is column 1 holding row23757000,
    // since 3000 is even and 3000 × 7919 = 23757000; the Python check reads it at (2999, 0).
    for (int r = 2; r <= 3000; ++r)
        ASSERT_TRUE(excel.SetCell(r, 1 + r % 3, (r % 2 ? "行" : "row") + std::to_string(r * 7919)));
    std::string path = dir.File("sst.xls");
    ASSERT_TRUE(excel.SaveAs(path)) << excel.LastError();

    WORKBOOK_DATA back;
    std::string error;
    ASSERT_TRUE(ReadXlsWorkbook(path, back, &error)) << error;
    EXPECT_EQ(CellLines(back), CellLines(excel.Workbook()));

    PYTHON_RUN run = RunPython(dir, R"PY(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
s = book.sheet_by_index(0)
print(len(s.cell_value(0, 0)), len(s.cell_value(0, 1)), s.cell_value(2999, 3000 % 3), s.nrows)
)PY", {path});
    EXPECT_EQ(run.status, 0);
    // Lengths are in characters: the 5000 汉 are 15000 bytes in UTF-8 but count as 5000 here.
    EXPECT_EQ(run.output, "5000 7000 row23757000 3000\n");
}

TEST_F(XlsRoundTrip, FormatsAndEmptyFormattedCells)
{
    ASSERT_TRUE(excel.NewWorkbook());
    // A1:B2 gets the text format with no values. B2 then appears in the dump with an empty value,
    // and the used range reaches C3 through x.
    ASSERT_TRUE(excel.SetRangeFormat(1, 1, 2, 2, "@"));
    ASSERT_TRUE(excel.SetCell(3, 3, "x"));
    ASSERT_TRUE(excel.SetRangeFormat(3, 3, 3, 3, "General"));
    EXPECT_FALSE(excel.SetRangeFormat(1, 1, 1, 1, "0.00"));  // only text and general
    EXPECT_EQ(excel.UsedRows(), 3);
    EXPECT_EQ(excel.UsedColumns(), 3);
    std::string path = dir.File("fmt.xls");
    ASSERT_TRUE(excel.SaveAs(path)) << excel.LastError();
    std::string dump = XlrdDump(path);
    EXPECT_NE(dump.find("Sheet1!B2=|@"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Sheet1!C3=x|General"), std::string::npos) << dump;

    ASSERT_TRUE(excel.NewWorkbook());
    // With the text format on every column, the dump lists widths through column IV, the 256th.
    ASSERT_TRUE(excel.SetColumnsFormat("@"));
    ASSERT_TRUE(excel.SetColumnWidth(1, 12.5));
    ASSERT_TRUE(excel.SaveAs(path));
    dump = XlrdDump(path);
    // 12.5 × 256 = 3200.
    EXPECT_NE(dump.find("Sheet1!widthA=3200"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Sheet1!widthIV="), std::string::npos) << dump;
}

TEST_F(XlsRoundTrip, WhatXlsCannotHoldIsRefusedAndTheOldFileStays)
{
    ASSERT_TRUE(excel.NewWorkbook());
    // 40000 characters exceed the 32767 a cell holds and are refused. 32767 is accepted and read
    // back whole by xlrd.
    EXPECT_FALSE(excel.SetCell(1, 1, std::string(40000, 'y')));
    ASSERT_TRUE(excel.SetCell(1, 1, std::string(32767, 'y')));
    std::string longest = dir.File("longest.xls");
    ASSERT_TRUE(excel.SaveAs(longest));
    PYTHON_RUN run = RunPython(dir, "import sys, xlrd\nprint(len(xlrd.open_workbook(sys.argv[1]).sheet_by_index(0).cell_value(0, 0)))\n",
                               {longest});
    EXPECT_EQ(run.output, "32767\n");
    // Refused names: empty, containing [ ] or /, enclosed in quotes, and 32 characters, one past
    // 31.
    for (const char* bad : {"", "a[1]", "x/y", "'quoted'", "1234567890123456789012345678901X"})
        EXPECT_FALSE(excel.RenameSheet(1, bad)) << bad;
    ASSERT_TRUE(excel.AddSheet());
    EXPECT_FALSE(excel.RenameSheet(2, "SHEET1"));  // names are unique without regard to case

    std::string path = dir.File("keep.xls");
    WriteFile(path, "old contents");
    // The row is accepted in memory, but .xls stops at 65536 rows, so SaveAs fails and must leave
    // the existing file untouched.
    ASSERT_TRUE(excel.SetCell(65537, 1, "row beyond .xls"));
    EXPECT_FALSE(excel.SaveAs(path));
    EXPECT_EQ(ReadFile(path), "old contents");
    EXPECT_FALSE(TExcelUnit().SaveAs(path));  // no workbook
}

// xlwt, with utf-8 encoding, writes Chinese text, numbers, dates with formats, a gap at C1 and an
// empty sheet.
TEST_F(XlsRoundTrip, XlwtWorkbooksReadWithNumbersDatesChineseAndGaps)
{
    std::string path = dir.File("xlwt.xls");
    PYTHON_RUN run = RunPython(dir, R"PY(
import sys, xlwt, datetime
book = xlwt.Workbook(encoding='utf-8')
s = book.add_sheet('数据')
s.write(0, 0, 'QrCode'); s.write(0, 1, 'SN'); s.write(0, 3, '备注')
s.write(1, 0, 'abc001'); s.write(1, 1, 12345); s.write(1, 3, 1.5)
s.write(2, 0, '中文码'); s.write(2, 1, '000777')
s.write(3, 0, datetime.date(2024, 5, 1), xlwt.easyxf(num_format_str='YYYY-MM-DD'))
s.write(3, 1, datetime.datetime(2024, 5, 1, 13, 45, 10), xlwt.easyxf(num_format_str='YYYY-MM-DD HH:MM:SS'))
book.add_sheet('空')
book.save(sys.argv[1])
)PY", {path});
    ASSERT_EQ(run.status, 0);

    ASSERT_TRUE(excel.Open(path)) << excel.LastError();
    ASSERT_EQ(excel.SheetCount(), 2);
    EXPECT_EQ(excel.SheetName(1), "数据");
    EXPECT_EQ(excel.Cell(2, 2), "12345");
    EXPECT_EQ(excel.Cell(2, 4), "1.5");
    EXPECT_EQ(excel.Cell(3, 1), "中文码");
    EXPECT_EQ(excel.Cell(3, 2), "000777");
    EXPECT_EQ(excel.Cell(4, 1), "2024-05-01");
    EXPECT_EQ(excel.Cell(4, 2), "2024-05-01 13:45:10");
    EXPECT_EQ(excel.Cell(1, 3), "");  // a gap in the header row
    EXPECT_EQ(excel.FindColumn(1, "sn", false), 2);
    EXPECT_EQ(excel.FindColumn(1, "备注", false), 4);
    // Rows 1 to 4 and columns A to D.
    EXPECT_EQ(excel.UsedRows(), 4);
    EXPECT_EQ(excel.UsedColumns(), 4);
    ASSERT_TRUE(excel.SelectSheetByName("空"));
    EXPECT_EQ(excel.Cell(1, 1), "");
    // A sheet with no cells has no used rows.
    EXPECT_EQ(excel.UsedRows(), 0);
    // Names must match whole: 数 is only a prefix of 数据.
    EXPECT_FALSE(excel.SelectSheetByName("数"));
}

} // namespace
