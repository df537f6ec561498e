// Workbook throughput: reading a .xls and a .xlsx of ROWS x 10 cells and writing the .xls,
// each next to Python on the same files in the same run: xlrd reading .xls, openpyxl in
// read-only mode reading .xlsx, xlwt writing .xls. Then the whole command
// `tdtool --workbook-dump` (start-up included) on a 65,000 x 30 .xls sheet against a Python
// process opening it with xlrd and reading every cell. Every measurement runs in a child
// process of its own, so the peak memory printed is that operation's alone (the process's
// peak resident size).
//
//   bench_workbook_io                 100,000 rows (the .xls holds them in sheets of 65,536,
//                                     its format's limit)
//   bench_workbook_io --rows 20000
//
// Printed: rows per second of CPU time (user + system of the measuring process and its
// children, so that other work on a shared machine does not skew the ratio; Python's figure
// for reading includes starting the interpreter, about 0.1 s), peak MiB, and the ratios
// ours/Python (speed: higher is better; memory: lower is better). Goals: .xls read 20x
// xlrd, .xlsx read 10x openpyxl, the dump 10x xlrd.
#include "office/workbookreaders.h"
#include "office/xlswriter.h"
#include "support/test_paths.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 10;

struct MEASURE {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// Mixed content as identity tables have it: codes with leading zeros, Chinese text, numbers.
std::string CellText(int row, int column)
{
    switch (column % 4) {
    case 0: return "SN" + std::to_string(10000000 + row);
    case 1: return "0" + std::to_string(row * 7 + column);
    case 2: return "终端" + std::to_string(row % 977);
    default: return std::to_string(row * 31 + column);
    }
}

// Runs work in a child; the child reports its own time through a pipe, the parent reads the
// child's peak resident size from wait4.
MEASURE InChild(const std::function<bool(double*)>& work)
{
    int fds[2];
    MEASURE m;
    if (pipe(fds) != 0)
        return m;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double seconds = -1;
        if (!work(&seconds))
            seconds = -1;
        ssize_t written = write(fds[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    ssize_t got = read(fds[0], &seconds, sizeof seconds);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.ok = got == sizeof seconds && seconds >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

double Timed(const std::function<bool()>& work, bool* ok)
{
    auto start = std::chrono::steady_clock::now();
    *ok = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Python prints its own timing; its peak comes from wait4 like ours.
MEASURE Python(const std::string& script, const std::vector<std::string>& args)
{
    return InChild([&](double* seconds) {
        std::string scriptPath = args.front() + ".py";
        FILE* f = std::fopen(scriptPath.c_str(), "w");
        if (!f)
            return false;
        std::fputs(script.c_str(), f);
        std::fclose(f);
        std::string command = "exec /usr/bin/python3 '" + scriptPath + "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return false;
        bool ok = std::fscanf(pipe, "%lf", seconds) == 1;
        // The child's peak includes its own children: Python's shows in RUSAGE_CHILDREN.
        // wait4 on this child reports the largest of its own and its waited-for children's
        // peaks, so Python's peak is what the parent sees.
        return pclose(pipe) == 0 && ok;
    });
}

const char* kXlwtWrite = R"PY(
import sys, time, xlwt
rows = int(sys.argv[2])
def text(r, c):
    k = c % 4
    if k == 0: return 'SN%d' % (10000000 + r)
    if k == 1: return '0%d' % (r * 7 + c)
    if k == 2: return '终端%d' % (r % 977)
    return '%d' % (r * 31 + c)
start = time.perf_counter()
book = xlwt.Workbook(encoding='utf-8')
style = xlwt.easyxf(num_format_str='@')
for r in range(rows):
    if r % 65536 == 0:
        sheet = book.add_sheet('data%d' % (r // 65536 + 1))
    for c in range(10):
        sheet.write(r % 65536, c, text(r + 1, c + 1), style)
book.save(sys.argv[1])
print(time.perf_counter() - start)
)PY";

const char* kXlsxWrite = R"PY(
import sys, xlsxwriter
rows = int(sys.argv[2])
book = xlsxwriter.Workbook(sys.argv[1], {'constant_memory': True})
s = book.add_worksheet('data')
for r in range(rows):
    for c in range(10):
        k = (c + 1) % 4
        if k == 3:
            s.write_number(r, c, (r + 1) * 31 + c + 1)
        elif k == 0:
            s.write_string(r, c, 'SN%d' % (10000001 + r))
        elif k == 1:
            s.write_string(r, c, '0%d' % ((r + 1) * 7 + c + 1))
        else:
            s.write_string(r, c, '终端%d' % ((r + 1) % 977))
book.close()
print(0)
)PY";

const char* kXlrdRead = R"PY(
import sys, time, xlrd
start = time.perf_counter()
book = xlrd.open_workbook(sys.argv[1])
cells = 0
for sheet in book.sheets():
    for r in range(sheet.nrows):
        for value in sheet.row_values(r):
            if value != '':
                cells += 1
elapsed = time.perf_counter() - start
print(elapsed)
sys.stderr.write('xlrd read %d cells\n' % cells)
)PY";

const char* kOpenpyxlRead = R"PY(
import sys, time, openpyxl
start = time.perf_counter()
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
cells = 0
for sheet in book.worksheets:
    for row in sheet.iter_rows(values_only=True):
        for value in row:
            if value is not None:
                cells += 1
elapsed = time.perf_counter() - start
print(elapsed)
sys.stderr.write('openpyxl read %d cells\n' % cells)
)PY";

// The whole program as a command: its CPU time and peak from wait4, standard output thrown
// away.
MEASURE Command(const std::vector<std::string>& argv)
{
    MEASURE m;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

MEASURE OurWrite(const std::string& path, int rows, int columns = kColumns)
{
    return InChild([&](double* seconds) {
        bool ok = false;
        *seconds = Timed([&] {
            WORKBOOK_DATA book;
            for (int r = 1; r <= rows; ++r) {
                uint32_t sheetRow = static_cast<uint32_t>((r - 1) % kXlsMaxRows + 1);
                if (sheetRow == 1)
                    book.sheets.emplace_back("data" + std::to_string(book.sheets.size() + 1));
                for (int c = 1; c <= columns; ++c)
                    book.sheets.back().Set(sheetRow, c, CellText(r, c), true);
            }
            std::string error;
            if (!WriteXlsWorkbook(path, book, &error)) {
                std::fprintf(stderr, "write failed: %s\n", error.c_str());
                return false;
            }
            return true;
        }, &ok);
        return ok;
    });
}

MEASURE OurRead(const std::string& path, int rows)
{
    return InChild([&](double* seconds) {
        bool ok = false;
        *seconds = Timed([&] {
            WORKBOOK_DATA book;
            std::string error;
            if (!ReadWorkbookFile(path, book, &error)) {
                std::fprintf(stderr, "read failed: %s\n", error.c_str());
                return false;
            }
            size_t cells = 0;
            for (const WorkSheet& sheet : book.sheets)
                cells += sheet.CellCount();
            if (cells != static_cast<size_t>(rows) * kColumns) {
                std::fprintf(stderr, "read %zu cells, expected %d\n", cells, rows * kColumns);
                return false;
            }
            return true;
        }, &ok);
        return ok;
    });
}

void Report(const char* what, int rows, const MEASURE& ours, const char* pythonName, const MEASURE& python)
{
    if (!ours.ok || !python.ok) {
        std::printf("%-13s failed (ours %s, %s %s)\n", what, ours.ok ? "ok" : "FAILED", pythonName,
                    python.ok ? "ok" : "FAILED");
        return;
    }
    double ourRate = rows / ours.seconds, pyRate = rows / python.seconds;
    std::printf("%-13s ours %10.0f rows/s %7.1f MiB | %-8s %10.0f rows/s %7.1f MiB | speed x%.1f, memory x%.2f\n",
                what, ourRate, ours.peakMiB, pythonName, pyRate, python.peakMiB, ourRate / pyRate,
                ours.peakMiB / python.peakMiB);
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 100000;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--rows"))
            rows = std::atoi(argv[i + 1]);
    if (rows < 1 || rows > 1048576) {
        std::fprintf(stderr, "--rows must be 1 .. 1048576\n");
        return 2;
    }

    char pattern[] = "/tmp/bench_workbook.XXXXXX";
    fs::path dir = mkdtemp(pattern);
    std::string oursXls = (dir / "ours.xls").string(), xlwtXls = (dir / "xlwt.xls").string(),
                xlsx = (dir / "xlsxwriter.xlsx").string();

    std::printf("workbook_io: %d rows x %d columns (.xls in sheets of at most 65536 rows)\n", rows, kColumns);
    MEASURE made = Python(kXlsxWrite, {xlsx, std::to_string(rows)});
    {
        FILE* f = std::fopen((dir / "xlrd.py").c_str(), "w");
        if (!f)
            return 1;
        std::fputs(kXlrdRead, f);
        std::fclose(f);
    }
    if (!made.ok) {
        std::fprintf(stderr, "could not make the .xlsx with xlsxwriter\n");
        return 1;
    }
    MEASURE ourWrite = OurWrite(oursXls, rows);
    MEASURE xlwtWrite = Python(kXlwtWrite, {xlwtXls, std::to_string(rows)});
    Report("write .xls", rows, ourWrite, "xlwt", xlwtWrite);
    Report("read .xls", rows, OurRead(oursXls, rows), "xlrd", Python(kXlrdRead, {oursXls}));
    Report("read .xlsx", rows, OurRead(xlsx, rows), "openpyxl", Python(kOpenpyxlRead, {xlsx}));

    // The dump command, start-up included, against xlrd's whole process.
    const int kDumpRows = 65000, kDumpColumns = 30;
    std::string dumpXls = (dir / "dump.xls").string();
    if (!OurWrite(dumpXls, kDumpRows, kDumpColumns).ok) {
        std::fprintf(stderr, "could not write the %d x %d sheet\n", kDumpRows, kDumpColumns);
        return 1;
    }
    MEASURE dump = Command({TDTOOL_PATH, "--workbook-dump", dumpXls});
    MEASURE xlrdWhole = Command({"/usr/bin/python3", (dir / "xlrd.py").string(), dumpXls});
    Report("dump 65000x30", kDumpRows, dump, "xlrd", xlrdWhole);
    std::printf("files: ours.xls %.1f MiB, xlwt.xls %.1f MiB, .xlsx %.1f MiB\n",
                fs::file_size(oursXls) / 1048576.0, fs::exists(xlwtXls) ? fs::file_size(xlwtXls) / 1048576.0 : 0.0,
                fs::file_size(xlsx) / 1048576.0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
