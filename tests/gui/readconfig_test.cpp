// The read-configuration page against simulated terminals on pseudo-terminals registered as
// serial ports: every port is read once per start, the selected result fills the details,
// which can be copied; the label printer is probed first when labels are wanted.
#include "guitestkit.h"

#include "mes/mescheck.h"
#include "ui/appdata/readconfigpage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <atomic>

using namespace guitest;

// Each test opens a fresh page on the shared lock and check object; the label printer is replaced
// by a callback whose answers the test controls.
class ReadConfigPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::mutex listLock_;
    CMesCheck mes_;
    // Returned by the printer callback for kind 0, the probe; setting it to 0 makes the page find
    // no printer.
    std::atomic<int> probeAnswer_{1};
    // Counts calls of any other kind, one per label printed.
    std::atomic<int> printed_{0};

    std::unique_ptr<ReadConfigPage> OpenPage()
    {
        // Kind 0 returns the probe answer; any other kind counts one print and reports 1.
        auto page = std::make_unique<ReadConfigPage>(listLock_, mes_, [this](int kind, const std::string&) {
            if (kind == 0)
                return probeAnswer_.load();
            ++printed_;
            return 1;
        });
        page->show();
        return page;
    }

    // Texts of one column over all top-level rows, in row order; an empty tree gives an empty
    // list.
    static QStringList Column(QTreeWidget* tree, int column)
    {
        QStringList texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            texts << tree->topLevelItem(i)->text(column);
        return texts;
    }

private slots:
    void init() { scratch_ = std::make_unique<Scratch>(); }
    void cleanup() { scratch_.reset(); }

    void everyPortIsReadOnceAndTheResultShown()
    {
        SimulatedTerminal one({"--sn", "GUI-1", "--model", "M1"});
        SimulatedTerminal two({"--sn", "GUI-2", "--config", "HW=4G"});
        QVERIFY2(one.Started() && two.Started(), (one.Error() + two.Error()).c_str());
        auto page = OpenPage();
        auto* start = Find<QPushButton>(page.get(), "btnRCReadConfig");
        auto* rows = Find<QTreeWidget>(page.get(), "lvRCShowConfig");
        auto* details = Find<QTreeWidget>(page.get(), "lvRCDetails");
        Find<QCheckBox>(page.get(), "chkRCPrintLable")->setChecked(true);
        start->click();
        // Both rows must reach the labelled state in column 1; the 15 s limit covers reading and
        // printing on two ports.
        QVERIFY(WaitUntil([&] { return Column(rows, 1).count(QString::fromUtf8("打标签完成")) == 2; }, 15000));
        // While the page runs, the start button carries the stop caption.
        QCOMPARE(start->text(), QString::fromUtf8("停    止(&S)"));
        QVERIFY(page->Running());
        // With two rows labelled, exactly two print calls were made, one per port.
        QCOMPARE(printed_.load(), 2);
        // Sorted so the check does not depend on which port's row comes first.
        QStringList serials = Column(rows, 3);
        serials.sort();
        QCOMPARE(serials, (QStringList{"GUI-1", "GUI-2"}));

        // Selecting a row shows its configuration; a details row shows in the status panel.
        const int second = Column(rows, 0).indexOf(two.PortName());
        Select(rows, rows->topLevelItem(second));
        QTreeWidgetItem* hw = FindItem(details, "HW");
        QVERIFY(hw);
        QCOMPARE(hw->text(1), QString("4G"));
        Select(details, hw);
        QCOMPARE(page->StatusText(), QString("HW, 4G"));

        // Copying one value, then the whole list.
        emit details->itemDoubleClicked(hw, 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("4G"));
        QCOMPARE(page->StatusText(), QString::fromUtf8("成功复制数据到剪切板！"));
        Find<QPushButton>(page.get(), "btnCopyResult")->click();
        const QString all = QGuiApplication::clipboard()->text();
        // The copy-all text holds one "name, value" line per details row, each ended by CRLF.
        QVERIFY(all.contains("SN, GUI-2\r\n"));
        QVERIFY(all.endsWith("HW, 4G\r\n"));

        // A second click on the same button stops the run and restores the start caption within 5
        // s.
        start->click();
        QVERIFY(WaitUntil([&] { return start->text() == QString::fromUtf8("开始下载(&S)"); }, 5000));
        QVERIFY(!page->Running());
    }

    void missingLabelPrinterStopsTheStart()
    {
        SimulatedTerminal one;
        QVERIFY2(one.Started(), one.Error().c_str());
        // With the probe answering 0 the page refuses to start: the status asks for the printing
        // program and no port row is made.
        probeAnswer_ = 0;
        auto page = OpenPage();
        Find<QCheckBox>(page.get(), "chkRCPrintLable")->setChecked(true);
        Find<QPushButton>(page.get(), "btnRCReadConfig")->click();
        QCOMPARE(page->StatusText(), QString::fromUtf8("请运行标签打印程序."));
        QCOMPARE(Find<QTreeWidget>(page.get(), "lvRCShowConfig")->topLevelItemCount(), 0);
        QVERIFY(!page->Running());
    }

    void withoutThePrinterProgramTheRealProbeFails()
    {
        // No label-printing program listens on its socket in this tool home.
        auto page = std::make_unique<ReadConfigPage>(listLock_, mes_);
        page->show();
        Find<QCheckBox>(page.get(), "chkRCPrintLable")->setChecked(true);
        Find<QPushButton>(page.get(), "btnRCReadConfig")->click();
        QCOMPARE(page->StatusText(), QString::fromUtf8("请运行标签打印程序."));
        QVERIFY(!page->Running());
    }

    void databaseModeWithoutSerialOnlyFocusesTheField()
    {
        auto page = OpenPage();
        page->activateWindow();
        auto* database = Find<QRadioButton>(page.get(), "rbDownFromDB");
        // Database mode enables the serial field and disables the port result list.
        database->click();
        auto* serial = Find<QLineEdit>(page.get(), "edtSN");
        QVERIFY(serial->isEnabled());
        QVERIFY(!Find<QTreeWidget>(page.get(), "lvRCShowConfig")->isEnabled());
        // With the serial field empty, the start click must emit no runningChanged and set no
        // status text.
        QSignalSpy running(page.get(), &ReadConfigPage::runningChanged);
        Find<QPushButton>(page.get(), "btnRCReadConfig")->click();
        QCOMPARE(running.count(), 0);
        QVERIFY(page->StatusText().isEmpty());
        // Copying an empty details list copies nothing and shows nothing.
        QGuiApplication::clipboard()->setText("before");
        Find<QPushButton>(page.get(), "btnCopyResult")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
        QVERIFY(page->StatusText().isEmpty());
    }
};

QTEST_MAIN(ReadConfigPageTest)
#include "readconfig_test.moc"
