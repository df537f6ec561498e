#pragma once
// Helpers for the workbook tests: a scratch directory, file contents, and Python's spreadsheet
// modules (Debian's python3-xlrd, -xlwt, -openpyxl, -xlsxwriter) to make and check files
// independently of the code under test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace officetest {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/officetest.XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string File(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PYTHON_RUN {
    int status = -1;
    std::string output;  // standard output
};

// Runs a Python script (written next to the other scratch files) with arguments; standard
// error goes to the test log.
inline PYTHON_RUN RunPython(const ScratchDir& dir, const std::string& script, const std::vector<std::string>& args)
{
    static int counter = 0;
    std::string scriptPath = dir.File("script" + std::to_string(++counter) + ".py");
    WriteFile(scriptPath, script);
    std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + scriptPath + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    PYTHON_RUN run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Prints every cell of every sheet as "sheet!A1=text" lines, read with xlrd (.xls) or openpyxl
// (.xlsx); numbers as Python's repr of int or float.
inline const char* kDumpWithPython = R"PY(
import sys
path = sys.argv[1]
def col(n):
    s = ''
    while n > 0:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s
if path.endswith('.xls'):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True)
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                if cell.ctype == xlrd.XL_CELL_BLANK:
                    value = ''
                else:
                    value = cell.value
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                print('%s!%s%d=%s|%s' % (sheet.name, col(c + 1), r + 1, value, fmt))
        for c, info in sorted(sheet.colinfo_map.items()):
            print('%s!width%s=%d' % (sheet.name, col(c + 1), info.width))
)PY";

} // namespace officetest
