// The page "PCSC下载" in the main window against pcscd with vpcd readers and virtual chips:
// rows for the page's readers only, the batch writing every chip with progress, the start
// threshold, a row's own start and stop, the file errors, and readers going away while rows
// run.
#include "guitestkit.h"

#include "common/settings.h"
#include "support/pcsc_rig.h"
#include "ui/pcsc/pcscdownloaditemwidget.h"
#include "ui/pcsc/pcscdownloadpage.h"
#include "ui/shell/mainform.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <fstream>

using namespace guitest;

namespace {

// A plain virtual chip; other tests add "faults" with a delay_ms to slow every command.
const char* const kChip = R"({"kind": "chip"})";

QString Chinese(const char* text)
{
    return QString::fromUtf8(text);
}

// Each line differs only in four uppercase hex digits taken from i, e.g. i = 10 gives
// "80D6000A0155"; a line has 12 characters, well within the 32-byte buffer.
std::vector<std::string> ApduLines(int n)
{
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
        char line[32];
        std::snprintf(line, sizeof(line), "80D6%04X0155", i);
        lines.push_back(line);
    }
    return lines;
}

// Writes one line per entry, each ending in a newline, and returns the path so that it can be
// passed on directly.
std::string WriteApduFile(const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path);
    for (const std::string& line : lines)
        out << line << "\n";
    return path;
}

// What a chip receives for a file: the file's lines followed by one further fixed command, as the
// batch comparisons below expect.
std::vector<std::string> Written(std::vector<std::string> lines)
{
    lines.push_back("0057000000");
    return lines;
}

// Finds a row by reader name; nullptr once the row is removed, which is how the tests see a reader
// leave the page.
PcscDownloadItemWidget* RowOf(PcscDownloadPage* page, const std::string& reader)
{
    for (auto* row : page->findChildren<PcscDownloadItemWidget*>())
        if (row->Reader() == reader)
            return row;
    return nullptr;
}

// Empty when the row does not exist, so a wait for a status keeps polling instead of failing on a
// null row.
QString StatusOf(PcscDownloadPage* page, const std::string& reader)
{
    PcscDownloadItemWidget* row = RowOf(page, reader);
    return row ? Find<QLabel>(row, "lblStatus")->text() : QString();
}

} // namespace

class PcscPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    // The driver records message boxes and answers file choices; cleanup resets it before the
    // scratch, the reverse of init.
    std::unique_ptr<ModalDriver> modals_;

    // The page is found as a child of the main form rather than created on its own.
    static PcscDownloadPage* PageOf(TfrmMainForm& form) { return form.findChild<PcscDownloadPage*>(); }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
    }
    void cleanup()
    {
        modals_.reset();
        scratch_.reset();
    }

    void batchWritesEveryChipOfThePagesReadersAndRowsGoWithTheirReaders()
    {
        // Two readers; the cards go into the second reader's slots (index 1). When pcscd or vpcd
        // cannot be used, the test is skipped rather than failed.
        auto rig = std::make_unique<PcscRig>(std::vector<std::string>{"Virtual PCD", "TMC THM36 A"});
        if (!rig->Ok())
            QSKIP(rig->SkipReason().c_str());
        const std::vector<std::string> lines = ApduLines(4);
        const std::string file = WriteApduFile(scratch_->File("chips.txt"), lines);
        // The path is saved before the form exists, so the page loads it at creation, as the
        // edtPath check shows.
        WriteSettingText("SaveData", "PCSCPath", file);
        VirtualCard a(rig->SlotPort(1, 0), kChip), b(rig->SlotPort(1, 1), kChip);
        QVERIFY(a.Insert() && b.Insert());

        TfrmMainForm form;
        form.show();
        PcscDownloadPage* page = PageOf(form);
        QVERIFY(page);
        QCOMPARE(Find<QLineEdit>(page, "edtPath")->text(), QString::fromStdString(file));
        // Only the two card slots of the second reader get rows; the first reader adds none.
        QVERIFY(WaitUntil([&] { return page->findChildren<PcscDownloadItemWidget*>().size() == 2; }, 5000));
        QVERIFY(RowOf(page, rig->SlotReader(1, 0)) && RowOf(page, rig->SlotReader(1, 1)));

        auto* btnDown = Find<QPushButton>(page, "btnDown");
        // The batch locks the path button until it is stopped.
        btnDown->click();
        QCOMPARE(btnDown->text(), Chinese("停止批量"));
        QVERIFY(!Find<QPushButton>(page, "btnPath")->isEnabled());
        for (int slot = 0; slot < 2; ++slot) {
            const std::string reader = rig->SlotReader(1, slot);
            QVERIFY(WaitUntil([&] { return StatusOf(page, reader) == Chinese("下载成功"); }, 15000));
            auto* bar = Find<QProgressBar>(RowOf(page, reader), "lblProgress");
            QCOMPARE(bar->value(), 100);
            QCOMPARE(bar->format(), Chinese("当前已下载完成100%."));
            // A row's own start button is enabled again only after its write has finished.
            QVERIFY(WaitUntil([&] { return Find<QPushButton>(RowOf(page, reader), "btnDown")->isEnabled(); }, 3000));
        }
        // Both chips received every line of the file plus the final command.
        QCOMPARE(a.Apdus(), Written(lines));
        QCOMPARE(b.Apdus(), Written(lines));
        btnDown->click();
        QCOMPARE(btnDown->text(), Chinese("批量下载"));
        QVERIFY(Find<QPushButton>(page, "btnPath")->isEnabled());

        // Readers that go away while their rows run: the rows stop and are removed.
        a.ClearApdus();
        QVERIFY(a.Remove() && b.Remove());
        const std::string slow = R"({"kind": "chip", "faults": {"delay_ms": 150}})";
        VirtualCard c(rig->SlotPort(1, 0), slow);
        QVERIFY(c.Insert());
        const std::string reader = rig->SlotReader(1, 0);
        Find<QPushButton>(RowOf(page, reader), "btnDown")->click();
        QVERIFY(WaitUntil([&] { return Find<QPushButton>(RowOf(page, reader), "btnStop")->isEnabled(); }, 3000));
        QVERIFY(WaitUntil([&] { return !c.Apdus().empty(); }, 5000));
        // Dropping the rig removes every reader while the row runs.
        rig.reset();
        QVERIFY(WaitUntil([&] { return page->findChildren<PcscDownloadItemWidget*>().empty(); }, 5000));
        // Fewer commands than a full write proves the row was stopped part way, and no message box
        // was shown for it.
        QVERIFY(c.Apdus().size() < Written(lines).size());
        QVERIFY(modals_->Boxes().empty());
    }

    void thresholdRowButtonsAndFileErrors()
    {
        PcscRig rig("TMC THM36 R");
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        // A threshold of 3 with only two cards means the batch can run but starts no row.
        WriteSettingInt("PCSC", "StartDownNum", 3);
        VirtualCard a(rig.SlotPort(0), R"({"kind": "chip", "faults": {"delay_ms": 100}})");
        VirtualCard b(rig.SlotPort(1), kChip);
        QVERIFY(a.Insert() && b.Insert());

        TfrmMainForm form;
        form.show();
        PcscDownloadPage* page = PageOf(form);
        QVERIFY(WaitUntil([&] { return page->findChildren<PcscDownloadItemWidget*>().size() == 2; }, 5000));
        auto* btnDown = Find<QPushButton>(page, "btnDown");
        btnDown->click();
        QVERIFY(modals_->Saw(Chinese("请选择txt文件路径！")));
        QCOMPARE(btnDown->text(), Chinese("批量下载"));

        // A good file, then one that breaks after its first line: nothing stays loaded, and
        // the batch is refused rather than writing the first line into the chips.
        const std::string good = WriteApduFile(scratch_->File("good.txt"), ApduLines(2));
        modals_->ChooseFile(QString::fromStdString(good));
        Find<QPushButton>(page, "btnPath")->click();
        QCOMPARE(Find<QLineEdit>(page, "edtPath")->text(), QString::fromStdString(good));
        // The second line has nine characters where the first has ten, so the file is rejected.
        std::ofstream(scratch_->File("odd.txt")) << "80D6000001\n80D600000\n";
        modals_->ChooseFile(QString::fromStdString(scratch_->File("odd.txt")));
        Find<QPushButton>(page, "btnPath")->click();
        QVERIFY(modals_->Saw(Chinese("文件格式错误!")));
        // The rejected file clears the path and leaves no commands loaded, not even those of the
        // good file loaded just before.
        QVERIFY(Find<QLineEdit>(page, "edtPath")->text().isEmpty());
        QCOMPARE(page->Batch().ApduCount(), size_t(0));
        modals_->Clear();
        // Lowering the threshold to 1 shows that the refusal comes from the missing path, not from
        // too few readers.
        WriteSettingInt("PCSC", "StartDownNum", 1);
        page->Batch().ReadThreshold();
        btnDown->click();
        QVERIFY(modals_->Saw(Chinese("请选择txt文件路径！")));
        QCOMPARE(btnDown->text(), Chinese("批量下载"));
        // The pause gives a wrongly started write time to reach the chips before they are checked
        // for commands.
        QTest::qWait(500);
        QVERIFY(a.Apdus().empty() && b.Apdus().empty());
        // Threshold 3 is restored for the batch test below.
        WriteSettingInt("PCSC", "StartDownNum", 3);
        page->Batch().ReadThreshold();

        const std::vector<std::string> lines = ApduLines(30);
        const std::string file = WriteApduFile(scratch_->File("chips.txt"), lines);
        modals_->ChooseFile(QString::fromStdString(file));
        Find<QPushButton>(page, "btnPath")->click();
        // Loading reports the 30 records on the form's status line and saves the path to
        // SaveData/PCSCPath.
        QCOMPARE(StatusText(form), Chinese("成功加载30条记录."));
        QCOMPARE(ReadSettingText("SaveData", "PCSCPath", ""), file);

        // Two readers, three needed: the batch runs but no row starts.
        btnDown->click();
        QCOMPARE(btnDown->text(), Chinese("停止批量"));
        QTest::qWait(1000);
        for (auto* row : page->findChildren<PcscDownloadItemWidget*>())
            QVERIFY(!Find<QPushButton>(row, "btnStop")->isEnabled());
        QVERIFY(a.Apdus().empty() && b.Apdus().empty());
        btnDown->click();

        // A row's own buttons: start it alone, stop it part way.
        PcscDownloadItemWidget* row = RowOf(page, rig.SlotReader(0));
        Find<QPushButton>(row, "btnDown")->click();
        // At least three commands answered means the row is writing and its progress is above
        // zero.
        QVERIFY(WaitUntil([&] { return a.Apdus().size() >= 3; }, 5000));
        QVERIFY(Find<QProgressBar>(row, "lblProgress")->value() > 0);
        Find<QPushButton>(row, "btnStop")->click();
        QVERIFY(WaitUntil([&] { return StatusOf(page, rig.SlotReader(0)) == Chinese("下载取消"); }, 3000));
        QVERIFY(WaitUntil([&] { return Find<QPushButton>(row, "btnDown")->isEnabled(); }, 3000));
        QVERIFY(!Find<QPushButton>(row, "btnStop")->isEnabled());
        // Stopped part way: fewer commands than the file has lines, and the other chip got none.
        QVERIFY(a.Apdus().size() < lines.size());
        QVERIFY(b.Apdus().empty());
    }

    void stoppingOrRemovingARowDoesNotWaitForASlowChip()
    {
        PcscRig rig("TMC THM36 S");
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        // Every command takes the chip 2.5 s.
        VirtualCard a(rig.SlotPort(0), R"({"kind": "chip", "faults": {"delay_ms": 2500}})");
        QVERIFY(a.Insert());
        const std::string file = WriteApduFile(scratch_->File("slow.txt"), ApduLines(5));
        WriteSettingText("SaveData", "PCSCPath", file);

        TfrmMainForm form;
        form.show();
        PcscDownloadPage* page = PageOf(form);
        const std::string reader = rig.SlotReader(0);
        QVERIFY(WaitUntil([&] { return RowOf(page, reader) != nullptr; }, 5000));
        // Clicks the row's start and waits for one more command to be answered; at 2.5 s per
        // command, the worker is then inside the next one.
        auto startAndWaitForAChipCommand = [&] {
            Find<QPushButton>(RowOf(page, reader), "btnDown")->click();
            const size_t before = a.Apdus().size();
            // One command answered: the worker is inside the next one.
            return WaitUntil([&] { return a.Apdus().size() > before; }, 10000);
        };

        QVERIFY(startAndWaitForAChipCommand());
        QElapsedTimer stop;
        stop.start();
        Find<QPushButton>(RowOf(page, reader), "btnStop")->click();
        // The stop must return within 1 s although the command in progress takes 2.5 s.
        QVERIFY2(stop.elapsed() < 1000, qPrintable(QString::number(stop.elapsed())));
        QVERIFY(WaitUntil([&] { return StatusOf(page, reader) == Chinese("下载取消"); }, 10000));
        QVERIFY(WaitUntil([&] { return Find<QPushButton>(RowOf(page, reader), "btnDown")->isEnabled(); }, 3000));

        // The reader leaves the page's list (as the card poll reports it) while its row works.
        QVERIFY(startAndWaitForAChipCommand());
        QElapsedTimer remove;
        remove.start();
        // FollowReaders with an empty list removes the reader; the row must be gone at once,
        // within 1 s, without waiting for the chip.
        page->FollowReaders({});
        QVERIFY2(remove.elapsed() < 1000, qPrintable(QString::number(remove.elapsed())));
        QVERIFY(RowOf(page, reader) == nullptr);
    }
};

QTEST_MAIN(PcscPageTest)
#include "page_test.moc"
