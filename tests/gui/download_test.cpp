// The download page against the simulated terminal: start and result, stop, the checks made
// before a job starts, the locking of the start controls and the page, and the pace of the
// progress display on a fast line.
#include "guitestkit.h"

#include "common/settings.h"
#include "common/toolhome.h"
#include "package/packagedocument.h"
#include "ui/shell/commbar.h"
#include "ui/shell/mainform.h"
#include "ui/shell/statuspanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using namespace guitest;

namespace {

// Package interface used to build fixtures: every question is answered yes, information is
// dropped, and each error text is kept so MakePackage can fail when the document complained
// without returning false.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowInformation(const std::string&) override {}
    std::vector<std::string> errors;
};

// A package with one application per size, saved at path.
bool MakePackage(const Scratch& scratch, const std::string& path, const std::vector<size_t>& sizes)
{
    QuietUi ui;
    PackageDocument document(ui);
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string file = scratch.File("app" + std::to_string(i) + ".bin");
        WriteFile(file, ElfApplication(sizes[i]));
        // The first file the tree refuses ends the build with false, before anything is saved.
        if (!document.Tree().AddFileToTree(nullptr, file))
            return false;
    }
    // The error list is checked only after a successful save, because && stops at a failed one;
    // either failure gives false.
    return document.SavePackage(path) && ui.errors.empty();
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    // The filter stays installed while both objects live, so a counter made on the stack counts
    // paints only within its own scope.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false lets every paint go ahead, so counting never changes what is drawn.
        return false;
    }
};

// Counts the frames whose "command" field equals command; a frame without that field reads as an
// empty string and is not counted.
size_t CountFrames(const nlohmann::json& frames, const std::string& command)
{
    size_t count = 0;
    for (const auto& frame : frames)
        if (frame.value("command", "") == command)
            ++count;
    return count;
}

// The start button's idle text. While a job runs the button reads kStop instead, so tests compare
// its text to tell whether a job is in progress; both texts carry the same mnemonic, so the one
// button takes the press in either state.
const QString kStart = QString::fromUtf8("开始下载(&S)");
const QString kStop = QString::fromUtf8("停    止(&S)");

} // namespace

class DownloadTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::string package_;

    // Shows the window before opening the package, selects the simulator's port, then drops the
    // boxes recorded so far, so each test sees only the boxes its own actions raise. An empty
    // package path leaves the window without a package, and a port missing from the list makes
    // findText return -1, which clears the selection.
    std::unique_ptr<TfrmMainForm> OpenWindow(const SimulatedTerminal& terminal,
                                             const std::string& package)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        if (!package.empty())
            form->OpenPackageFile(package);
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        modals_->Clear();
        return form;
    }

    QPushButton* StartButton(TfrmMainForm& form) { return Find<QPushButton>(&form, "btnStartStop"); }

private slots:
    // Runs before each test function and each data row, so every run gets its own tool home,
    // settings and temporary directory, plus a fresh package of two applications of 20000 and 3000
    // bytes.
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        package_ = scratch_->File("demo.pkg");
        QVERIFY(MakePackage(*scratch_, package_, {20000, 3000}));
    }

    // Torn down in the reverse order of init: the driver stops polling before the scratch
    // directory and environment are restored.
    void cleanup()
    {
        modals_.reset();
        scratch_.reset();
    }

    void successShowsTimeInStatusAndBox()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal, package_);
        StartButton(*form)->click();
        // The button reading kStart alone would also match before the job starts; the status
        // prefix makes sure a result was reported.
        QVERIFY(WaitUntil([&] { return StatusText(*form).startsWith(QString::fromUtf8("下载")) &&
                                       StartButton(*form)->text() == kStart; },
                          30000));
        // Anchored at both ends: the whole status must be the success text followed by a bracketed
        // timestamp with a four-digit year and two-digit fields for month, day, hour, minute and
        // second.
        const QRegularExpression success(
            QString::fromUtf8("^下载成功 \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]$"));
        QVERIFY2(success.match(StatusText(*form)).hasMatch(), qPrintable(StatusText(*form)));
        // The result box appears after the status, so the status text is used as the expected box
        // text.
        QVERIFY(WaitUntil([&] { return modals_->Saw(StatusText(*form)); }, 5000));
        QCOMPARE(modals_->Boxes().back().caption, QString::fromUtf8("信息"));
        // Both files went to the terminal and the conversation was ended.
        nlohmann::json frames = terminal.Process().Frames();
        // One 0xF4 frame per application; the package holds two.
        QCOMPARE(CountFrames(frames, "0xF4"), size_t(2));
        QVERIFY(CountFrames(frames, "0xFA") >= 1);
        // The start controls are unlocked again.
        for (const char* name : {"btnOpen", "btnRefresh", "tvTaskInfo", "cobPorts", "GroupBox8"})
            QVERIFY2(Find<QWidget>(form.get(), name)->isEnabled(), name);
    }

    void secondPressStopsAndLocksMeanwhile()
    {
        // A slow line keeps the job running long enough to look at the window.
        SimulatedTerminal terminal({"--baud", "19200"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal, package_);
        QTabWidget* pages = form->Pages();
        // Making the identity page's tab visible gives the page lock a real page to refuse.
        QWidget* identity = Find<QWidget>(form.get(), "tabSN");
        pages->setTabVisible(pages->indexOf(identity), true);

        StartButton(*form)->click();
        // The button changing to kStop is the sign that the job has started.
        QVERIFY(WaitUntil([&] { return StartButton(*form)->text() == kStop; }, 10000));
        // All nine start controls are disabled while the job runs, including several the success
        // test does not recheck.
        for (const char* name : {"btnOpen", "btnSave", "btnRefresh", "btnDelete", "tvTaskInfo",
                                 "cobPorts", "cobBaudrate", "rbUseNetwork", "GroupBox8"})
            QVERIFY2(!Find<QWidget>(form.get(), name)->isEnabled(), name);
        // The start button itself stays enabled, because while a job runs it is the only way to
        // stop it.
        QVERIFY(StartButton(*form)->isEnabled());

        // The page lock keeps the download page while the job runs.
        pages->setCurrentWidget(identity);
        // The request to change page is turned back to the download page, and the refusal appears
        // in the status bar.
        QCOMPARE(pages->currentWidget(), Find<QWidget>(form.get(), "TabSheet2"));
        QCOMPARE(StatusText(*form), QString::fromUtf8("下载 页面正在运行，禁止切换到其他页面！"));

        StartButton(*form)->click();   // the second press only asks the job to stop
        QVERIFY(WaitUntil([&] { return StartButton(*form)->text() == kStart; }, 20000));
        // A cancelled job reports only in the status bar; no box is recorded.
        QCOMPARE(StatusText(*form), QString::fromUtf8("下载取消"));
        QVERIFY(modals_->Boxes().empty());
        QVERIFY(Find<QWidget>(form.get(), "btnOpen")->isEnabled());
        pages->setCurrentWidget(identity);   // no job: the page may change
        QCOMPARE(pages->currentWidget(), identity);
    }

    // Each row names the one start check it breaks, by its data tag, together with the error text
    // expected; the test reads the tag to decide which control to spoil.
    void refusedStartsShowTheirMessage_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::newRow("no port") << QString::fromUtf8("请选择端口!");
        QTest::newRow("flow number") << QString::fromUtf8("流程号格式错误");
        QTest::newRow("unsaved package") << QString::fromUtf8("写数据库之前，必须先保存文件！");
        QTest::newRow("battery id") << QString::fromUtf8("电池标识格式错误");
    }

    void refusedStartsShowTheirMessage()
    {
        QFETCH(QString, expected);
        // Every row gets the same flow-number pattern and the same one-entry battery-id file, so
        // the rows differ only in the control each one spoils.
        WriteSettingText("Other", "FlowNum", "A*");
        const bool unsaved = QTest::currentDataTag() == QByteArray("unsaved package");
        // With WriteAppLog on, the window ticks the database box, which is what makes a saved
        // package a precondition.
        if (unsaved)
            WriteSettingBool("Task", "WriteAppLog", true);
        WriteFile(ToolHomeFile("BatteryId.ini"), "[BatteryId]\nAB=two letters\n");
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal, package_);
        if (QTest::currentDataTag() == QByteArray("no port"))
            Find<QComboBox>(form.get(), "cobPorts")->setCurrentIndex(-1);
        if (QTest::currentDataTag() == QByteArray("flow number")) {
            Find<QCheckBox>(form.get(), "chkFlowNum")->setChecked(true);
            // B123 does not fit the pattern A* written above.
            Find<QLineEdit>(form.get(), "edtFlowNum")->setText("B123");
        }
        if (QTest::currentDataTag() == QByteArray("battery id")) {
            Find<QCheckBox>(form.get(), "chkDownBatteryId")->setChecked(true);
            // Index 0 picks the single entry written to BatteryId.ini.
            Find<QComboBox>(form.get(), "cbbDownBatteryId")->setCurrentIndex(0);
        }
        if (unsaved) {
            QVERIFY(Find<QCheckBox>(form.get(), "chkWriteSnDB")->isChecked());
            // Marks the opened package as changed since its last save.
            form->Document().Tree().SetModified(true);
        }
        StartButton(*form)->click();
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 5000));
        // front() is the first recorded box, the one the refused start raised.
        QCOMPARE(modals_->Boxes().front().text, expected);
        QCOMPARE(modals_->Boxes().front().caption, QString::fromUtf8("错误"));
        QCOMPARE(StartButton(*form)->text(), kStart);
        // The pause gives any frame sent despite the refusal time to reach the simulator before
        // the check.
        QTest::qWait(300);
        QVERIFY(terminal.Process().Frames().empty());   // nothing was sent
    }

    void flowNumberMatchingThePatternIsWritten()
    {
        WriteSettingText("Other", "FlowNum", "A*");
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal, package_);
        Find<QCheckBox>(form.get(), "chkFlowNum")->setChecked(true);
        // Surrounding spaces do not stop the start; the frames below are searched for A123.
        Find<QLineEdit>(form.get(), "edtFlowNum")->setText(" A123 ");
        StartButton(*form)->click();
        QVERIFY(WaitUntil([&] { return StatusText(*form).startsWith(QString::fromUtf8("下载成功 [")); },
                          30000));
        // With a flow number the result stays in the status bar only.
        QTest::qWait(200);
        // The pause before this check gives a result box time to appear if one were going to.
        QVERIFY(modals_->Boxes().empty());
        bool sent = false;
        for (const auto& frame : terminal.Process().Frames())
            sent = sent || frame.dump().find("A123") != std::string::npos;
        QVERIFY(sent);
    }

    void databaseStepAfterSavingReportsItsFailure()
    {
        // No MES is configured: once the package is saved the start is accepted, and the
        // database step fails with the client's reason.
        WriteSettingBool("Task", "WriteAppLog", true);
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal, package_);
        StartButton(*form)->click();
        QVERIFY(WaitUntil([&] { return StatusText(*form).startsWith(QString::fromUtf8("下载失败: ")); },
                          30000));
        // The reason is the status text after the failure prefix; the box must show it verbatim
        // after its own prefix and a blank line.
        const QString reason = StatusText(*form).mid(QString::fromUtf8("下载失败: ").size());
        QVERIFY(!reason.isEmpty());
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 5000));
        QCOMPARE(modals_->Boxes().back().text, QString::fromUtf8("下载失败，原因：\n\n") + reason);
        QCOMPARE(modals_->Boxes().back().caption, QString::fromUtf8("错误"));
    }

    void terminalRefusalShowsTerminalReason()
    {
        // The simulator is told to answer 0xF4 frames with status 6, so the terminal refuses the
        // first file.
        SimulatedTerminal terminal({"--status", "0xF4=6"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal, package_);
        StartButton(*form)->click();
        QVERIFY(WaitUntil([&] { return StatusText(*form).startsWith(QString::fromUtf8("下载失败: ")); },
                          30000));
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 5000));
        // Only the prefix is checked, because the reason comes from the terminal's status.
        QVERIFY(modals_->Boxes().back().text.startsWith(QString::fromUtf8("下载失败，原因：\n\n")));
        QCOMPARE(StartButton(*form)->text(), kStart);
    }

    void progressIsPaintedAtASteadyPaceOnAFastLine()
    {
        // Small blocks on a 921600 bit/s line give the job far more progress reports than the
        // status bar is painted; the window keeps up with its own events meanwhile.
        SimulatedTerminal terminal({"--baud", "921600", "--block-size", "320"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        std::string package = scratch_->File("fast.pkg");
        // Two applications of 110000 bytes make 220000 bytes; in 320-byte blocks that is about 688
        // blocks, above the 600 required below.
        QVERIFY(MakePackage(*scratch_, package, {110000, 110000}));
        auto form = OpenWindow(terminal, package);
        QComboBox* rates = Find<QComboBox>(form.get(), "cobBaudrate");
        // The window's rate must match the simulator's line rate.
        rates->setCurrentIndex(rates->findText("921600"));
        QLabel* panel = form->Status()->MessagePanel();
        QVERIFY(WaitUntil([&] { return panel->isVisible(); }, 2000));
        // Lets the paints that follow showing the panel settle, so the counter made next counts
        // only paints during the job.
        QTest::qWait(100);

        PaintCounter paints(panel);
        QSet<QString> shown;
        qint64 longestGap = 0;
        QElapsedTimer gap;
        // This timer fires only while WaitUntil pumps events. Each tick records the time since the
        // previous tick, so the longest gap measures how long the event loop was kept busy, and
        // samples the panel's text. The gap is logged but not checked.
        QTimer probe;
        probe.setInterval(5);
        connect(&probe, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, gap.restart());
            shown.insert(panel->text());
        });
        QElapsedTimer duration;
        duration.start();
        gap.start();
        probe.start();
        StartButton(*form)->click();
        QVERIFY(WaitUntil([&] { return StartButton(*form)->text() == kStart &&
                                       StatusText(*form).startsWith(QString::fromUtf8("下载")); },
                          60000));
        probe.stop();
        // elapsedMs runs from the click to the end of the job; for example, a 3000 ms job allows
        // at most 3000 / 30 + 10 = 110 paints in the check below.
        const qint64 elapsedMs = duration.elapsed();
        QVERIFY2(StatusText(*form).startsWith(QString::fromUtf8("下载成功")), qPrintable(StatusText(*form)));

        // Each 0xF5 frame is counted as one data block.
        const size_t blocks = CountFrames(terminal.Process().Frames(), "0xF5");
        qInfo("download %lld ms, %zu data blocks, %d status paints, %lld distinct texts, "
              "longest event-loop gap %lld ms",
              static_cast<long long>(elapsedMs), blocks, paints.count,
              static_cast<long long>(shown.size()), static_cast<long long>(longestGap));
        QVERIFY(shown.size() >= 5);   // the progress did reach the screen
        QVERIFY(paints.count > 0);
        // At most one paint per display interval (about 30 a second), plus the few texts
        // around the start and the end.
        QVERIFY(paints.count <= elapsedMs / 30 + 10);
        // The job reported many more blocks than were painted: the reports were coalesced.
        QVERIFY(blocks >= 600);
        // With 688 blocks, this needs fewer than 344 paints.
        QVERIFY(static_cast<qint64>(blocks) > 2 * paints.count);
    }
};

QTEST_MAIN(DownloadTest)
#include "download_test.moc"
