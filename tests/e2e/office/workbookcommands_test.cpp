// The workbook commands of tdtool as operators run them: a sheet printed as CSV, and files of
// every format converted into a .xls workbook that Python's xlrd reads back.
#include "support/test_paths.h"
#include "unit/office/bifftestbook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Result of one command; status is -1 when the command did not exit normally or could not be
// started.
struct RUN {
    int status = -1;
    std::string out;  // standard output only
    std::string err;
};

class WorkbookCommands : public ::testing::Test {
protected:
    // Each test gets its own scratch directory; "home" becomes TDTOOL_HOME for the tool.
    void SetUp() override
    {
        char pattern[] = "/tmp/wbcmd.XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "home");
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing in TearDown.
        fs::remove_all(root_, ec);
    }
    std::string File(const std::string& name) const { return (root_ / name).string(); }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator stop this being read as a function
        // declaration.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Runs a shell-free-enough command line (all arguments are scratch paths without quotes).
    RUN Shell(const std::string& program, const std::vector<std::string>& args)
    {
        // Runs in the scratch directory with TDTOOL_HOME set, and UTF-8 forced for Python so
        // Chinese text prints as UTF-8.
        std::string command = "cd '" + root_.string() + "' && TDTOOL_HOME='" + File("home") +
                              "' PYTHONIOENCODING=utf-8 '" + program + "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        // popen captures only stdout, so stderr goes to a file read after the command ends.
        command += " 2>'" + File("stderr") + "'";
        RUN run;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return run;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            run.out.append(buffer, n);
        int status = pclose(pipe);
        // -1 when the shell was killed by a signal rather than exiting.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = Read(File("stderr"));
        return run;
    }
    RUN Tool(const std::vector<std::string>& args) { return Shell(TDTOOL_PATH, args); }
    RUN Python(const std::string& script, const std::vector<std::string>& args)
    {
        // Each call overwrites script.py, so scripts cannot be run concurrently from one test.
        Write(File("script.py"), script);
        std::vector<std::string> all{File("script.py")};
        all.insert(all.end(), args.begin(), args.end());
        return Shell("/usr/bin/python3", all);
    }

private:
    fs::path root_;
};

TEST_F(WorkbookCommands, DumpPrintsRfc4180CsvOfTheChosenSheet)
{
    RUN made = Python(R"PY(
import sys, openpyxl
b = openpyxl.Workbook(); s = b.active; s.title = '一'
s['A1'] = 'QrCode'; s['C1'] = 'SN'
s['A2'] = 'a,b'; s['B2'] = 'say "hi"'; s['C2'] = 'two\nlines'
s['A4'] = 7
t = b.create_sheet('二'); t['B2'] = '中文'
b.save(sys.argv[1])
)PY", {File("in.xlsx")});
    ASSERT_EQ(made.status, 0) << made.err;

    RUN first = Tool({"--workbook-dump", File("in.xlsx")});
    EXPECT_EQ(first.status, 0) << first.err;
    // Worked example: row 1 is "QrCode,,SN"; fields with a comma, quote or newline are quoted and
    // quotes doubled; the empty row 3 still prints three fields; rows end in CRLF while a newline
    // inside a field stays LF.
    EXPECT_EQ(first.out, "QrCode,,SN\r\n\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n,,\r\n7,,\r\n");
    // Sheets are numbered from 1; the second sheet's only cell is B2, yet the output starts from
    // A1, so row 1 is ",".
    RUN second = Tool({"--workbook-dump", File("in.xlsx"), "--sheet", "2"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, ",\r\n,中文\r\n");

    // Python's csv module reads the dump back into the same cells.
    Write(File("dump.csv"), first.out);
    RUN parsed = Python("import csv, sys\nprint(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'))))\n",
                        {File("dump.csv")});
    // Python's csv reader must recover each cell, the embedded newline included.
    EXPECT_EQ(parsed.out, "[['QrCode', '', 'SN'], ['a,b', 'say \"hi\"', 'two\\nlines'], ['', '', ''], ['7', '', '']]\n");
}

// Usage errors (missing argument, sheet 0 or "x") exit 2; files that cannot be read or written as
// asked exit 1, such as sheet 2 of a one-sheet CSV, a CSV named .xls, or an .xlsx target.
TEST_F(WorkbookCommands, DumpRefusals)
{
    Write(File("fake.xls"), "QrCode,SN\n");
    Write(File("one.csv"), "a\n");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--workbook-dump"}, 2},
        {{"--workbook-dump", File("one.csv"), "--sheet", "0"}, 2},
        {{"--workbook-dump", File("one.csv"), "--sheet", "x"}, 2},
        {{"--workbook-dump", File("one.csv"), "--sheet", "2"}, 1},
        {{"--workbook-dump", File("fake.xls")}, 1},
        {{"--workbook-dump", File("missing.xlsx")}, 1},
        {{"--workbook-convert", File("one.csv")}, 2},
        {{"--workbook-convert", File("one.csv"), File("out.xlsx")}, 1},
        {{"--workbook-convert", File("fake.xls"), File("out.xls")}, 1},
    };
    for (const auto& c : cases) {
        RUN run = Tool(c.args);
        // The last argument is enough to tell the cases apart.
        EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.args.back();
        EXPECT_FALSE(run.err.empty()) << c.args.back();
    }
    // No refused conversion may leave an output file behind.
    EXPECT_FALSE(fs::exists(File("out.xls")));
    EXPECT_FALSE(fs::exists(File("out.xlsx")));
}

TEST_F(WorkbookCommands, ConvertWritesTextCellsThatXlrdReads)
{
    // A GB18030 CSV with leading zeros and a quoted line break, whose file name holds
    // characters a sheet name may not; an xlwt .xls with numbers and an empty sheet.
    Write(File("序列[1].csv"), "QrCode,SN\n000123,\"\xD6\xD0\nx\"\n");
    RUN made = Python(R"PY(
import sys, xlwt
b = xlwt.Workbook(encoding='utf-8'); s = b.add_sheet('数据'); b.add_sheet('空的')
s.write(0, 0, 'n'); s.write(1, 0, 42); s.write(1, 1, 0.5); s.write(2, 2, '末')
b.save(sys.argv[1])
)PY", {File("in.xls")});
    ASSERT_EQ(made.status, 0) << made.err;

    // For each sheet prints its name and every text cell as "row,col=value"; a text cell without
    // the "@" format, or any non-text cell, is flagged, so a clean line means every cell became
    // text.
    const char* check = R"PY(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
for s in b.sheets():
    cells = []
    for r in range(s.nrows):
        for c in range(s.ncols):
            cell = s.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_TEXT:
                fmt = b.format_map[b.xf_list[cell.xf_index].format_key].format_str
                cells.append('%d,%d=%s%s' % (r, c, cell.value, '' if fmt == '@' else ' NOT TEXT'))
            elif cell.ctype != xlrd.XL_CELL_EMPTY:
                cells.append('%d,%d NOT A STRING' % (r, c))
    print(s.name, ';'.join(cells))
)PY";
    RUN csv = Tool({"--workbook-convert", File("序列[1].csv"), File("csv.xls")});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // Stdout reports counts: one sheet and four cells for this CSV.
    EXPECT_NE(csv.out.find("\"sheets\":1"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\"cells\":4"), std::string::npos) << csv.out;
    RUN read = Python(check, {File("csv.xls")});
    // The sheet name has [ and ] turned into _; 000123 keeps its zeros as text and the quoted line
    // break stays in one cell.
    EXPECT_EQ(read.out, "序列_1_ 0,0=QrCode;0,1=SN;1,0=000123;1,1=中\nx\n") << read.err;

    RUN xls = Tool({"--workbook-convert", File("in.xls"), File("xls.xls")});
    ASSERT_EQ(xls.status, 0) << xls.err;
    read = Python(check, {File("xls.xls")});
    // Numbers 42 and 0.5 come back as text; the empty sheet prints only its name.
    EXPECT_EQ(read.out, "数据 0,0=n;1,0=42;1,1=0.5;2,2=末\n空的 \n") << read.err;

    // Converting a file onto itself reads it whole first.
    RUN again = Tool({"--workbook-convert", File("xls.xls"), File("xls.xls")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Python(check, {File("xls.xls")}).out, read.out);
}

} // namespace

namespace {

// The same values in an .xls built record by record and an .xlsx written by openpyxl print the
// same CSV: formula results, booleans, errors, elapsed hours, a 19-digit number, dates.
TEST_F(WorkbookCommands, XlsAndXlsxValuesPrintAlikeAndChartSheetsHaveNoNumber)
{
    using namespace bifftest;
    // After the 15 XFs added below, the three that follow get indices 15, 16 and 17 for formats 0,
    // 164 and 14; the cell records below pick 16 and 17 by those indices.
    Bytes globals = Record(0x0042, U16(1200)) + Record(0x0022, U16(0));
    for (int i = 0; i < 4; ++i)
        globals += Biff8Font();
    globals += Record(0x041E, U16(164) + Biff8String(u"[h]:mm:ss"));
    for (int i = 0; i < 15; ++i)
        globals += Biff8Xf(0, true);
    for (unsigned format : {0u, 164u, 14u})
        globals += Biff8Xf(format);
    Bytes cells = Formula(0, 0, SpecialResult(1, 1)) + BoolErr(0, 1, 0, false) + Formula(0, 2, SpecialResult(2, 0x2A)) +
                  BoolErr(0, 3, 0x07, true) + Number(1, 0, 1.5, 16) + Number(1, 1, 1234567890123456789.0) +
                  Formula(1, 2, NumberResult(45413), 17) + Formula(1, 3, SpecialResult(0)) +
                  Record(0x0207, Biff8String(u"文本")) + Number(2, 0, 0.1 + 0.2);
    // The first sheet is not counted: sheet 1 dumps 值, sheet 2 dumps 二, and sheet 3 fails for both
    // files.
    std::vector<SHEET> sheets{{Biff8String(u"图表", 1), 2, Record(0x1001, U16(0))},
                              {Biff8String(u"值", 1), 0, cells},
                              {Biff8String(u"二", 1), 0, Number(0, 0, 2)}};
    ASSERT_TRUE(WriteCompoundFile(File("values.xls"), "Workbook", WorkbookStream(8, globals, sheets)));
    RUN made = Python(R"PY(
import sys, openpyxl
b = openpyxl.Workbook(); c = b.active; c.title = '值'
c['A1'] = True; c['B1'] = False; c['C1'] = '=NA()'; c['D1'] = '=1/0'
c['A2'] = 1.5; c['A2'].number_format = '[h]:mm:ss'; c['B2'] = 1234567890123456789
c['C2'] = 45413; c['C2'].number_format = 'mm-dd-yy'; c['D2'] = '文本'; c['A3'] = 0.1 + 0.2
b.create_sheet('二')['A1'] = 2
b.save(sys.argv[1])
# openpyxl stores no formula results; put the cached values in as Excel does.
import zipfile
z = zipfile.ZipFile(sys.argv[1]); parts = {n: z.read(n) for n in z.namelist()}; z.close()
s = parts['xl/worksheets/sheet1.xml'].decode()
s = s.replace('<c r="C1"><f>NA()</f><v></v></c>', '<c r="C1" t="e"><f>NA()</f><v>#N/A</v></c>')
s = s.replace('<c r="D1"><f>1/0</f><v></v></c>', '<c r="D1" t="e"><f>1/0</f><v>#DIV/0!</v></c>')
assert '#N/A' in s and '#DIV/0!' in s, s
parts['xl/worksheets/sheet1.xml'] = s.encode()
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
for n, d in parts.items(): z.writestr(n, d)
z.close()
)PY", {File("values.xlsx")});
    ASSERT_EQ(made.status, 0) << made.err;

    // Worked values: 1.5 in [h]:mm:ss is 1.5 × 24 = 36 hours; the 19-digit number and 0.1 + 0.2
    // print with 15 significant digits (1234567890123460000 and 0.3); row 3 is padded to four
    // columns.
    const std::string expected = "TRUE,FALSE,#N/A,#DIV/0!\r\n36:00:00,1234567890123460000,2024-05-01,文本\r\n0.3,,,\r\n";
    for (const char* file : {"values.xls", "values.xlsx"}) {
        RUN dump = Tool({"--workbook-dump", File(file)});
        EXPECT_EQ(dump.status, 0) << file << ": " << dump.err;
        EXPECT_EQ(dump.out, expected) << file;
        RUN second = Tool({"--workbook-dump", File(file), "--sheet", "2"});
        EXPECT_EQ(second.out, "2\r\n") << file << ": " << second.err;
        RUN third = Tool({"--workbook-dump", File(file), "--sheet", "3"});
        // Neither file has a third numbered sheet.
        EXPECT_EQ(third.status, 1) << file;
    }
}

TEST_F(WorkbookCommands, Excel4WorkbookIsRefusedByName)
{
    using namespace bifftest;
    // Written as bare records, not inside a compound file.
    Write(File("old.xls"), Record(0x0409, U16(0) + U16(0x0010) + U16(0)) + Record(0x000A, ""));
    RUN dump = Tool({"--workbook-dump", File("old.xls")});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "");
    // The refusal must name the format family, not just fail.
    EXPECT_NE(dump.err.find("Excel 2.x-4.x (BIFF2-4)"), std::string::npos) << dump.err;
}

} // namespace
