// The workbook commands of tdtool as operators run them: a sheet printed as CSV, and files of
// every format converted into a .xls workbook that Python's xlrd reads back.
#include "support/test_paths.h"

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

struct RUN {
    int status = -1;
    std::string out;  // standard output only
    std::string err;
};

class WorkbookCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/wbcmd.XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "home");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string File(const std::string& name) const { return (root_ / name).string(); }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Runs a shell-free-enough command line (all arguments are scratch paths without quotes).
    RUN Shell(const std::string& program, const std::vector<std::string>& args)
    {
        std::string command = "cd '" + root_.string() + "' && TDTOOL_HOME='" + File("home") +
                              "' PYTHONIOENCODING=utf-8 '" + program + "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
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
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = Read(File("stderr"));
        return run;
    }
    RUN Tool(const std::vector<std::string>& args) { return Shell(TDTOOL_PATH, args); }
    RUN Python(const std::string& script, const std::vector<std::string>& args)
    {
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
    EXPECT_EQ(first.out, "QrCode,,SN\r\n\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n,,\r\n7,,\r\n");
    RUN second = Tool({"--workbook-dump", File("in.xlsx"), "--sheet", "2"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, ",\r\n,中文\r\n");

    // Python's csv module reads the dump back into the same cells.
    Write(File("dump.csv"), first.out);
    RUN parsed = Python("import csv, sys\nprint(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'))))\n",
                        {File("dump.csv")});
    EXPECT_EQ(parsed.out, "[['QrCode', '', 'SN'], ['a,b', 'say \"hi\"', 'two\\nlines'], ['', '', ''], ['7', '', '']]\n");
}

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
        EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.args.back();
        EXPECT_FALSE(run.err.empty()) << c.args.back();
    }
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
    EXPECT_NE(csv.out.find("\"sheets\":1"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\"cells\":4"), std::string::npos) << csv.out;
    RUN read = Python(check, {File("csv.xls")});
    EXPECT_EQ(read.out, "序列_1_ 0,0=QrCode;0,1=SN;1,0=000123;1,1=中\nx\n") << read.err;

    RUN xls = Tool({"--workbook-convert", File("in.xls"), File("xls.xls")});
    ASSERT_EQ(xls.status, 0) << xls.err;
    read = Python(check, {File("xls.xls")});
    EXPECT_EQ(read.out, "数据 0,0=n;1,0=42;1,1=0.5;2,2=末\n空的 \n") << read.err;

    // Converting a file onto itself reads it whole first.
    RUN again = Tool({"--workbook-convert", File("xls.xls"), File("xls.xls")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Python(check, {File("xls.xls")}).out, read.out);
}

} // namespace
