// Valid .xls and .xlsx files with bytes changed, read in-process one mutant after another:
// no mutant may crash the readers (run this under AddressSanitizer too), each read stays
// within the cell and text caps, and the process's peak memory stays far below what the
// damaged files of the past took (gigabytes).
#include "bifftestbook.h"
#include "officetestkit.h"

#include "office/excelunit.h"
#include "office/workbookreaders.h"

#include <sys/resource.h>

#include <random>

using namespace officetest;
using namespace bifftest;

namespace {

// AddressSanitizer keeps freed memory in quarantine (256 MB by default): the peak then says
// nothing about the readers, and only the absence of its reports counts.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakGrowthKb = 1024 * 1024;
#else
constexpr long kPeakGrowthKb = 256 * 1024;
#endif

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

WORKBOOK_LIMITS SmallLimits()
{
    WORKBOOK_LIMITS limits;
    limits.maxCells = 200'000;
    limits.maxTextBytes = 16 << 20;
    limits.maxPartBytes = 32 << 20;
    limits.maxFileBytes = 16 << 20;
    return limits;
}

// A workbook stream with most record kinds the reader knows: shared strings across
// CONTINUE records, formulas of every result kind, MULRK, RK, LABEL, a chart sheet.
Bytes SeedStream()
{
    Bytes globals = Record(0x0042, U16(1200)) + Record(0x0022, U16(0));
    for (int i = 0; i < 4; ++i)
        globals += Biff8Font();
    globals += Record(0x041E, U16(164) + Biff8String(u"[h]:mm:ss"));
    for (int i = 0; i < 15; ++i)
        globals += Biff8Xf(0, true);
    for (unsigned format : {0u, 14u, 164u})
        globals += Biff8Xf(format);
    std::vector<std::u16string> strings;
    for (int i = 0; i < 60; ++i)
        strings.push_back(i % 2 ? u"终端" + std::u16string(static_cast<size_t>(i), u'号') : std::u16string(static_cast<size_t>(i * 3), u'x'));
    Bytes cells;
    for (unsigned i = 0; i < strings.size(); ++i)
        cells += LabelSst(i, 0, i) + Number(i, 1, i * 1.5, 16) + Rk(i, 2, (i << 2) | 2, 17);
    cells += Formula(60, 0, SpecialResult(0)) + Record(0x0207, Biff8String(u"text result")) +
             Formula(60, 1, SpecialResult(1, 1)) + Formula(60, 2, SpecialResult(2, 0x2A)) + Formula(60, 3, NumberResult(2)) +
             Record(0x00BD, U16(61) + U16(0) + U16(15) + U32(6) + U16(15) + U32(10) + U16(1)) +
             Record(0x0204, Place(62, 0, 15) + Biff8String(u"label 标签")) +
             Record(0x0200, U32(0) + U32(63) + U16(0) + U16(4) + U16(0));
    std::vector<SHEET> sheets{{Biff8String(u"一", 1), 0, cells}, {Biff8String(u"chart", 1), 2, Record(0x1001, U16(0))},
                              {Biff8String(u"two", 1), 0, Number(0, 0, 1)}};
    return WorkbookStream(8, globals, sheets, SharedStrings(strings, 500, true));
}

class Mutation : public ::testing::Test {
protected:
    ScratchDir dir;
    std::mt19937 random{20240501};
    size_t read = 0;
    size_t refused = 0;

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    // Changes one to four bytes; half of the time the bytes are record lengths or counts
    // (the low or high byte of a 16-bit field at a record header).
    std::string Mutate(const std::string& bytes, const std::vector<size_t>& headers)
    {
        std::string mutant = bytes;
        size_t changes = 1 + Below(4);
        for (size_t i = 0; i < changes; ++i) {
            size_t at = !headers.empty() && Below(2) ? headers[Below(headers.size())] + 2 + Below(2) : Below(mutant.size());
            if (at >= mutant.size())
                continue;
            static const uint8_t kInteresting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x20, 0x3C};
            mutant[at] = static_cast<char>(Below(3) ? kInteresting[Below(sizeof kInteresting)] : Below(256));
        }
        return mutant;
    }

    void ReadWithinLimits(const std::string& path)
    {
        WORKBOOK_LIMITS limits = SmallLimits();
        WORKBOOK_DATA book;
        std::string error;
        if (ReadWorkbookFile(path, book, &error, limits)) {
            ++read;
            size_t cells = 0;
            for (const WorkSheet& sheet : book.sheets)
                cells += sheet.CellCount();
            EXPECT_LE(cells, limits.maxCells) << path;
        } else {
            ++refused;
            EXPECT_FALSE(error.empty()) << path;
        }
    }
};

std::vector<size_t> RecordHeaders(const std::string& stream)
{
    std::vector<size_t> headers;
    for (size_t at = 0; at + 4 <= stream.size();
         at += 4 + (static_cast<uint8_t>(stream[at + 2]) | static_cast<uint8_t>(stream[at + 3]) << 8))
        headers.push_back(at);
    return headers;
}

TEST_F(Mutation, DamagedXlsStreamsAndFilesNeverCrashOrOverrun)
{
    Bytes stream = SeedStream();
    std::vector<size_t> headers = RecordHeaders(stream);
    std::string seed = dir.File("seed.xls");
    ASSERT_TRUE(WriteCompoundFile(seed, "Workbook", stream));
    ReadWithinLimits(seed);
    ASSERT_EQ(read, 1u) << "the unchanged seed must read";

    // A file made by xlwt and one by our writer with long strings, changed as whole files.
    std::string xlwt = dir.File("xlwt.xls");
    ASSERT_EQ(RunPython(dir, R"PY(
import sys, xlwt
b = xlwt.Workbook(encoding='utf-8'); s = b.add_sheet('数据')
for r in range(300): s.write(r, 0, 'row%d' % r); s.write(r, 1, r * 1.25); s.write(r, 2, '终端' * (r % 7))
b.save(sys.argv[1])
)PY", {xlwt}).status, 0);
    TExcelUnit excel;
    ASSERT_TRUE(excel.NewWorkbook());
    for (int r = 1; r <= 50; ++r)
        ASSERT_TRUE(excel.SetCell(r, 1, std::string(static_cast<size_t>(r) * 200, 'a' + r % 26)));
    std::string ours = dir.File("ours.xls");
    ASSERT_TRUE(excel.SaveAs(ours));

    long before = PeakKb();
    std::string mutantPath = dir.File("mutant.xls");
    const int kStreamMutants = 3000;
    for (int i = 0; i < kStreamMutants; ++i) {
        // Bare streams reach the record reader directly; every tenth goes in a compound file.
        std::string mutant = Mutate(stream, headers);
        if (i % 10 == 0)
            ASSERT_TRUE(WriteCompoundFile(mutantPath, "Workbook", mutant));
        else
            WriteFile(mutantPath, mutant);
        ReadWithinLimits(mutantPath);
    }
    const int kFileMutants = 600;
    for (const std::string& file : {seed, xlwt, ours}) {
        std::string bytes = ReadFile(file);
        for (int i = 0; i < kFileMutants; ++i) {
            WriteFile(mutantPath, Mutate(bytes, {}));
            ReadWithinLimits(mutantPath);
        }
    }
    std::printf("xls mutants: %zu read, %zu refused, peak grew by %ld KiB\n", read, refused, PeakKb() - before);
    EXPECT_EQ(read + refused, 1u + kStreamMutants + 3u * kFileMutants);
    EXPECT_GT(refused, 0u);
    EXPECT_LT(PeakKb() - before, kPeakGrowthKb);
}

TEST_F(Mutation, DamagedXlsxPartsNeverCrashOrOverrun)
{
    // Python writes the mutants: the XML of each part with bytes changed, zipped again, so
    // that the damage reaches the XML reader instead of stopping at the zip checksums; a
    // quarter have bytes of the zip file itself changed.
    std::string seed = dir.File("seed.xlsx");
    ASSERT_EQ(RunPython(dir, R"PY(
import sys, openpyxl, datetime
b = openpyxl.Workbook(); s = b.active; s.title = '清单'
for r in range(1, 200):
    s.cell(r, 1, 'row%d' % r); s.cell(r, 2, r * 1.5); s.cell(r, 3, '终端%d' % (r % 7)); s.cell(r, 4, r % 2 == 0)
s['E1'] = datetime.date(2024, 5, 1); s['F1'] = '=A1'
b.create_sheet('二')['XFD10'] = 'far'
b.save(sys.argv[1])
)PY", {seed}).status, 0);
    const int kMutants = 800;
    ASSERT_EQ(RunPython(dir, R"PY(
import sys, zipfile, random
seed, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(20240501)
parts = {}
with zipfile.ZipFile(seed) as z:
    for name in z.namelist():
        parts[name] = z.read(name)
raw = open(seed, 'rb').read()
interesting = b'<>/"=& \x00\xff9'
for i in range(count):
    path = '%s/m%d.xlsx' % (out, i)
    if i % 4 == 3:
        data = bytearray(raw)
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        open(path, 'wb').write(bytes(data))
        continue
    victim = rng.choice([n for n in parts if n.endswith('.xml')])
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            if name == victim:
                data = bytearray(data)
                for _ in range(rng.randint(1, 4)):
                    data[rng.randrange(len(data))] = rng.choice(interesting) if rng.random() < 0.6 else rng.randrange(256)
                data = bytes(data)
            z.writestr(name, data)
)PY", {seed, dir.File(""), std::to_string(kMutants)}).status, 0);
    long before = PeakKb();
    ReadWithinLimits(seed);
    ASSERT_EQ(read, 1u);
    for (int i = 0; i < kMutants; ++i)
        ReadWithinLimits(dir.File("m" + std::to_string(i) + ".xlsx"));
    std::printf("xlsx mutants: %zu read, %zu refused, peak grew by %ld KiB\n", read, refused, PeakKb() - before);
    EXPECT_EQ(read + refused, 1u + kMutants);
    EXPECT_GT(refused, 0u);
    EXPECT_LT(PeakKb() - before, kPeakGrowthKb);
}

} // namespace
