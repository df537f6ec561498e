// The identity page's look-up tables from text files and from workbooks of every format.
#include "officetestkit.h"

#include "common/strings.h"
#include "identity/lookuppairs.h"

using namespace officetest;

namespace {

const std::string kHeaderError = "文件格式错误，第一行包含: QrCode,SN";
const std::string kNoData = "没有找到数据";

class LookupPairs : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguage(); }
    ScratchDir dir;
    PAIR_TABLE table;

    std::string Text(const std::string& contents)
    {
        std::string path = dir.File("pairs.txt");
        WriteFile(path, contents);
        return path;
    }
};

TEST_F(LookupPairs, TextFileRules)
{
    // Header found without regard to case, in any order, with extra columns.
    std::string path = Text("id,sn,extra,QRCODE\r\n"
                            "1,SN001,e,abc\r\n"
                            "2,SN002,e,abc\r\n"        // duplicate key: the first value stays
                            "3,SN003,,e,def\n"         // ",," is one separator: columns shift
                            "4,SN004,e\n"              // too few fields
                            "\n"
                            "5,SN005,e,xyz");          // no line break at the end
    EXPECT_EQ(LoadPairsFromText(path, table, "QrCode", "SN", true), "");
    EXPECT_EQ(table, (PAIR_TABLE{{"ABC", "SN001"}, {"DEF", "SN003"}, {"XYZ", "SN005"}}));

    // Keys as they are when not upper-cased; existing entries are kept and win.
    PAIR_TABLE keep{{"abc", "old"}};
    EXPECT_EQ(LoadPairsFromText(path, keep, "QrCode", "SN", false), "");
    EXPECT_EQ(keep.at("abc"), "old");
    EXPECT_EQ(keep.at("def"), "SN003");
    EXPECT_EQ(keep.count("DEF"), 0u);
}

TEST_F(LookupPairs, TextFileFailures)
{
    EXPECT_EQ(LoadPairsFromText(Text("QrCode,Serial\nA,1\n"), table, "QrCode", "SN", true), kHeaderError);
    EXPECT_EQ(LoadPairsFromText(Text(""), table, "QrCode", "SN", true), kHeaderError);
    EXPECT_EQ(LoadPairsFromText(Text("qrcode,sn\n"), table, "QrCode", "SN", true), kNoData);
    // A table that already holds entries is not "empty": no error.
    PAIR_TABLE filled{{"K", "V"}};
    EXPECT_EQ(LoadPairsFromText(Text("qrcode,sn\n"), filled, "QrCode", "SN", true), "");
    std::string missing = dir.File("none.txt");
    EXPECT_EQ(LoadPairsFromText(missing, table, "QrCode", "SN", true), "打开文件\"" + missing + "\"失败!");
    EXPECT_EQ(LoadPairsFromText(dir.File(""), table, "QrCode", "SN", true).rfind("打开文件\"", 0), 0u);
}

TEST_F(LookupPairs, TextFileLinesAreCutAt2047Characters)
{
    std::string longValue(3000, 'v');
    EXPECT_EQ(LoadPairsFromText(Text("QrCode,SN\nk1," + longValue + "\nk2,short\n"), table, "QrCode", "SN", false),
              "");
    EXPECT_EQ(table.at("k1").size(), 2047u - 3u);
    EXPECT_EQ(table.at("k2"), "short");
}

TEST_F(LookupPairs, WorkbooksOfEveryFormatGiveTheSameTable)
{
    const PAIR_TABLE expected{{"ABC", "000123"}, {"中文", "SN2"}, {"X", "12345"}};
    std::string xls = dir.File("pairs.xls"), xlsx = dir.File("pairs.xlsx"), csv = dir.File("pairs.csv");
    PYTHON_RUN run = RunPython(dir, R"PY(
import sys, xlwt, openpyxl
rows = [('Note', 'sn', 'qrcode'), ('a', '000123', 'abc'), ('b', 'other', 'abc'), ('c', '', 'empty'),
        ('d', 'SN2', '中文'), ('e', 12345, 'x'), ('f', 'lost', '')]
b = xlwt.Workbook(encoding='utf-8'); s = b.add_sheet('first'); b.add_sheet('second')
for r, row in enumerate(rows):
    for c, v in enumerate(row):
        if v != '': s.write(r, c, v)
b.save(sys.argv[1])
b = openpyxl.Workbook(); s = b.active
for r, row in enumerate(rows):
    for c, v in enumerate(row):
        if v != '': s.cell(r + 1, c + 1, v)
b.create_sheet('second')
b.save(sys.argv[2])
open(sys.argv[3], 'w', encoding='utf-8-sig').write('\n'.join(','.join(str(v) for v in row) for row in rows))
)PY", {xls, xlsx, csv});
    ASSERT_EQ(run.status, 0);
    for (const std::string& path : {xls, xlsx, csv}) {
        PAIR_TABLE loaded{{"stale", "entry"}};  // a workbook load starts from an empty table
        EXPECT_EQ(LoadPairsFromWorkbook(path, loaded, "QrCode", "SN", true), "") << path;
        EXPECT_EQ(loaded, expected) << path;
    }
}

TEST_F(LookupPairs, WorkbookFailures)
{
    std::string wrongHeader = dir.File("header.csv");
    WriteFile(wrongHeader, "QrCode,Serial\nA,1\n");
    EXPECT_EQ(LoadPairsFromWorkbook(wrongHeader, table, "QrCode", "SN", true), kHeaderError);

    std::string headerOnly = dir.File("headeronly.csv");
    WriteFile(headerOnly, "QrCode,SN\n,1\n2,\n");
    EXPECT_EQ(LoadPairsFromWorkbook(headerOnly, table, "QrCode", "SN", true), kNoData);

    // The open failure carries a backslash before each quote around the name.
    for (const char* name : {"garbage.xls", "missing.xlsx"}) {
        std::string path = dir.File(name);
        if (std::string(name) == "garbage.xls")
            WriteFile(path, "not a workbook");
        table = {{"stale", "entry"}};
        EXPECT_EQ(LoadPairsFromWorkbook(path, table, "QrCode", "SN", true), "打开文件\\\"" + path + "\\\"失败。");
        EXPECT_TRUE(table.empty());
    }
}

} // namespace
