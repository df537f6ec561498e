// The main window: caption, pages, status bar, minimum size, settings read and written, the
// language dialog, the port list following adapters, and closing.
#include "guitestkit.h"

#include "common/settings.h"
#include "common/toolhome.h"
#include "package/packagedocument.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/statuspanels.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QHeaderView>
#include <QTreeWidget>

#include <cstdlib>
#include <stdexcept>

using namespace guitest;

namespace {

// Pairs a page's object name with the tab caption it must show.
struct PageCaption {
    const char* name;
    const char* caption;
};

// Every page the window must have; the test compares the count with the tab count, so an extra or
// missing page fails.
constexpr PageCaption kPages[] = {
    {"TabSheet2", "下载"}, {"tabSN", "序列号下载"}, {"tsReadConfig", "读配置"},
    {"tabParam", "应用程序参数"}, {"tabAppKeyDownload", "应用密钥下载"},
    {"TabSheetClearPassword", "密码清除"}, {"tabBarcodeDevice", "扫码设备(新)"},
    {"tabQ7", "扫码设备"}, {"tabBootDev", "USB下载"}, {"tsPCSCDownload", "PCSC下载"},
    {"tabYC3121", "YC3121"}, {"tsAuthTamper", "清攻击授权"}, {"tsPCBATest", "PCBA测试"},
    {"TabSheetOther", "其它"},
};

// Answers every question with yes and drops messages, so the package in the closing test is built
// without prompts.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

// Files and folders the open package left in the temporary folder (its extracted files live
// in a private folder there).
size_t TempFilesIn(const fs::path& folder)
{
    size_t count = 0;
    // Counts both files and folders at any depth, so an empty folder left behind still counts; the
    // iterator throws if the folder does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() || entry.is_directory())
            ++count;
    return count;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

    // The window is returned in a unique_ptr, so destroying it at the end of a test runs the
    // window's destructor, which the settings test relies on to save.
    std::unique_ptr<TfrmMainForm> OpenWindow()
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        return form;
    }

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

    void captionPagesAndHiddenControls()
    {
        // With no card, the caption ends in an empty card number between the brackets.
        auto form = OpenWindow();
        // The caption names the authorisation card (none here).
        QCOMPARE(form->windowTitle(), QString::fromUtf8("终端下载工具_V") + TDTOOL_VERSION +
                                          QString::fromUtf8("    卡片信息: 卡号【】"));
        QTabWidget* pages = form->Pages();
        QCOMPARE(pages->count(), static_cast<int>(std::size(kPages)));
        for (const PageCaption& page : kPages) {
            QWidget* sheet = Find<QWidget>(form.get(), page.name);
            QVERIFY2(sheet, page.name);
            const int index = pages->indexOf(sheet);
            QCOMPARE(pages->tabText(index), QString::fromUtf8(page.caption));
            // Only the download page's tab is visible; every other page is present but its tab is
            // hidden.
            QCOMPARE(pages->isTabVisible(index), std::string_view(page.name) == "TabSheet2");
        }
        QCOMPARE(pages->currentWidget(), Find<QWidget>(form.get(), "TabSheet2"));
        // These download options exist but start hidden.
        for (const char* name : {"chkWriteSnDB", "chkFlowNum", "edtFlowNum", "chkDownVsim",
                                 "lblOrderId", "edtOrderId", "chkDownBatteryId",
                                 "cbbDownBatteryId", "cbbDownFinish1", "chkWriteAppLog"})
            QVERIFY2(Find<QWidget>(form.get(), name)->isHidden(), name);
        for (const char* name : {"btnStartStop", "btnOpen", "tvTaskInfo", "tvInfo", "cobPorts",
                                 "chkSettime", "chkRebuildFileSys", "chkSetCID"})
            QVERIFY2(Find<QWidget>(form.get(), name)->isVisible(), name);
        QVERIFY(Find<QCheckBox>(form.get(), "chkSettime")->isChecked());
        // No authorisation card: what needs one is disabled.
        QVERIFY(!Find<QWidget>(form.get(), "btnMoreDownload")->isEnabled());
        QVERIFY(!Find<QWidget>(form.get(), "chkSetCID")->isEnabled());
        auto* rates = Find<QComboBox>(form.get(), "cobBaudrate");
        // Four rates with 115200 selected; the settings test relies on index 3 being 921600.
        QCOMPARE(rates->count(), 4);
        QCOMPARE(rates->currentText(), QString("115200"));
        QCOMPARE(rates->itemText(3), QString("921600"));
    }

    void statusBarClockMinimumSizeAndCopy()
    {
        auto form = OpenWindow();
        // The clock panel shows yyyy-MM-dd hh:mm:ss and is exactly 180 pixels wide.
        auto* clock = Find<QLabel>(form.get(), "StatusPanel0");
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(clock->text()).hasMatch());
        QCOMPARE(clock->width(), 180);
        // A request for 200x100 must be held at the window's minimum of at least 730x558.
        form->resize(200, 100);
        QTest::qWait(20);
        QVERIFY(form->width() >= 730 && form->height() >= 558);

        QLabel* panel = form->Status()->MessagePanel();
        // The clipboard is seeded first so that a copy can be told apart from no copy.
        QGuiApplication::clipboard()->setText("before");
        form->SetStatusMessage(QString::fromUtf8("下载取消"));
        QTest::mouseDClick(panel, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("下载取消"));
        form->ClearStatusMessage();
        QTest::mouseDClick(panel, Qt::LeftButton);   // nothing to copy
        // An empty panel copies nothing, so the earlier text stays on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("下载取消"));
    }

    // A report of several lines (a server's answer) keeps the bar one line high and the page
    // where it was; the whole text stays available.
    void statusBarStaysOneLineWithTheFullTextKept()
    {
        auto form = OpenWindow();
        QTest::qWait(20);
        QLabel* panel = form->Status()->MessagePanel();
        QWidget* start = Find<QWidget>(form.get(), "btnStartStop");
        form->SetStatusMessage(QString::fromUtf8("下载取消"));
        QTest::qWait(100);
        // The baseline is measured with a one-line message after the layout has had 100 ms to
        // settle.
        const int barHeight = form->Status()->height();
        const int startY = start->mapTo(form.get(), QPoint(0, 0)).y();
        // Less than one more line: a pixel of layout rounding is not a second line.
        const int oneLine = panel->fontMetrics().lineSpacing();

        const QString report = QString::fromUtf8("MES上传失败\r\n第二行\n第三行 ") + QString(400, 'x');
        form->SetStatusMessage(report);
        QTest::qWait(100);
        // Each line break becomes one space: "\r\n" and "\n" each collapse to a single space, so
        // the three lines show as one line followed by the 400 x characters.
        QCOMPARE(panel->text(), QString::fromUtf8("MES上传失败 第二行 第三行 ") + QString(400, 'x'));
        // The bar may grow by less than one line, and the download button may move by less than
        // one line.
        QVERIFY2(form->Status()->height() < barHeight + oneLine, qPrintable(QString::number(form->Status()->height())));
        QVERIFY(std::abs(start->mapTo(form.get(), QPoint(0, 0)).y() - startY) < oneLine);
        // 400 extra characters must not stretch the window to 2000 pixels.
        QVERIFY(form->width() < 2000);
        // The tooltip, the stored message and a double-click copy all keep the original text with
        // its line breaks.
        QCOMPARE(panel->toolTip(), report);
        QCOMPARE(form->Status()->Message(), report);
        QTest::mouseDClick(panel, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), report);
    }

    void taskTreeScrollsSidewaysToLongNames()
    {
        auto form = OpenWindow();
        // The name is 125 characters: a, 120 n's and ".bin".
        const QString name = QString("a") + QString(120, 'n') + ".bin";
        const std::string file = scratch_->File(name.toStdString());
        WriteFile(file, ElfApplication(100));
        QVERIFY(form->Document().Tree().AddFileToTree(nullptr, file));
        auto* tree = Find<QTreeWidget>(form.get(), "tvTaskInfo");
        QVERIFY(WaitUntil([&] { return FindItem(tree, name) != nullptr; }, 2000));
        tree->expandAll();
        // At 150 pixels the tree is narrower than the name, so the first column must keep the
        // name's full width and scroll sideways.
        tree->setFixedWidth(150);
        QTest::qWait(50);
        QVERIFY(tree->columnWidth(0) >= QFontMetrics(tree->font()).horizontalAdvance(name));
        QVERIFY(tree->horizontalScrollBar()->maximum() > 0);
    }

    void exceptionBoxNamesTheTypeAsWritten()
    {
        const std::runtime_error error("disk full");
        // The box names the type as std::runtime_error and separates its lines with CRLF.
        QCOMPARE(ExceptionBoxText(typeid(error), error.what()),
                 QString("Exception caught: \r\ntype: [std::runtime_error]\r\nmessage: [disk full]"));
        // With no type, the box shows [unknown].
        QVERIFY(ExceptionBoxText(nullptr, "").contains("[unknown]"));
    }

    void languageDialogWritesTheChoice()
    {
        auto form = OpenWindow();
        // Starts at -1, so a dialog that never appears fails the comparison.
        int preselected = -1;
        modals_->Then([&](QDialog* dialog) {
            auto* languages = dialog->findChild<QComboBox*>("cobLanguage");
            preselected = languages->currentIndex();
            languages->setCurrentIndex(1);
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        Find<QAction>(form.get(), "mnuLanguageSelect")->trigger();
        QCOMPARE(preselected, 0);   // no Language key: "中文"
        // Choosing index 1 stores ENG and asks for a restart; index 0 stores CHN, and that stored
        // value preselects its entry the next time.
        QCOMPARE(ReadSettingText("Options", "Language", ""), std::string("ENG"));
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("请重新启动程序.")});

        modals_->Then([&](QDialog* dialog) {
            auto* languages = dialog->findChild<QComboBox*>("cobLanguage");
            preselected = languages->currentIndex();
            languages->setCurrentIndex(0);
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        Find<QAction>(form.get(), "mnuLanguageSelect")->trigger();
        QCOMPARE(preselected, 1);
        QCOMPARE(ReadSettingText("Options", "Language", ""), std::string("CHN"));

        // Cancel leaves the stored language as it was.
        modals_->Then([](QDialog* dialog) { dialog->findChild<QPushButton*>("btnCancel")->click(); });
        Find<QAction>(form.get(), "mnuLanguageSelect")->trigger();
        QCOMPARE(ReadSettingText("Options", "Language", ""), std::string("CHN"));
    }

    void settingsAreReadAndWritten()
    {
        // Settings are written before the window exists because the window reads them when it is
        // built.
        WriteSettingBool("Communication", "UseTCP", true);
        WriteSettingText("Communication", "BaudRate", "460800");
        WriteSettingBool("Task", "DeleteAllApp", true);
        WriteSettingBool("Task", "WriteLocalAppLog", true);
        WriteSettingBool("SetSN", "Set SN", true);
        // Each key=value line of BatteryId.ini becomes one combo entry, written as key=value.
        WriteFile(ToolHomeFile("BatteryId.ini"), "[BatteryId]\nA=Maker A\nB=Maker B\n");
        {
            auto form = OpenWindow();
            QVERIFY(Find<QRadioButton>(form.get(), "rbUseNetwork")->isChecked());
            // Network mode disables the port list and enables the POS list and search.
            QVERIFY(!Find<QWidget>(form.get(), "cobPorts")->isEnabled());
            QVERIFY(Find<QWidget>(form.get(), "cobPoss")->isEnabled());
            QVERIFY(Find<QWidget>(form.get(), "btnSearchPos")->isEnabled());
            QCOMPARE(Find<QComboBox>(form.get(), "cobBaudrate")->currentText(), QString("460800"));
            QVERIFY(Find<QCheckBox>(form.get(), "chkRebuildFileSys")->isChecked());
            // DeleteAllApp sets both the rebuild checkbox and the document's delete-all flag.
            QVERIFY(form->Document().DeleteAllApps());
            QVERIFY(Find<QCheckBox>(form.get(), "chkWriteAppLog")->isChecked());
            QVERIFY(!Find<QCheckBox>(form.get(), "chkWriteSnDB")->isChecked());
            auto* battery = Find<QComboBox>(form.get(), "cbbDownBatteryId");
            QCOMPARE(battery->count(), 2);
            QCOMPARE(battery->itemText(1), QString("B=Maker B"));
            // The battery list is enabled only while its checkbox is ticked.
            QVERIFY(!battery->isEnabled());
            Find<QCheckBox>(form.get(), "chkDownBatteryId")->setChecked(true);
            QVERIFY(battery->isEnabled());

            // Switching to the serial port reverses the network-mode enabling.
            Find<QRadioButton>(form.get(), "rbUseSerailPort")->click();
            QVERIFY(Find<QWidget>(form.get(), "cobPorts")->isEnabled());
            QVERIFY(!Find<QWidget>(form.get(), "btnSearchPos")->isEnabled());
            Find<QComboBox>(form.get(), "cobBaudrate")->setCurrentIndex(3);
            Find<QCheckBox>(form.get(), "chkRebuildFileSys")->setChecked(false);
        }   // destroying the window saves the settings
        // The saved values follow the last state of the controls: serial port, index 3 as 921600,
        // rebuild unticked as DeleteAllApp false, and the app log kept true.
        QCOMPARE(ReadSettingBool("Communication", "UseTCP", true), false);
        QCOMPARE(ReadSettingText("Communication", "BaudRate", ""), std::string("921600"));
        QCOMPARE(ReadSettingBool("Task", "DeleteAllApp", true), false);
        QCOMPARE(ReadSettingBool("Task", "WriteLocalAppLog", false), true);
        // The identity page is hidden: its section is not kept.
        QVERIFY(ReadSettingSection("SetSN").empty());
    }

    void endImeiIsChecked_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("reported");
        // The valid row and the wrong check digit row differ only in the last digit; the short row
        // has 14 digits, and the letters row ends in X.
        QTest::newRow("valid") << "490154203237518" << false;
        QTest::newRow("wrong check digit") << "490154203237517" << true;
        QTest::newRow("too short") << "49015420323751" << true;
        QTest::newRow("letters") << "49015420323751X" << true;
    }

    void endImeiIsChecked()
    {
        QFETCH(QString, value);
        QFETCH(bool, reported);
        // The limit is written before the window opens, because the check happens at start; the 50
        // ms wait lets any warning box appear.
        WriteSettingText("Limits", "EndImei", value.toStdString());
        auto form = OpenWindow();
        QTest::qWait(50);
        if (reported)
            QCOMPARE(modals_->Texts(),
                     QStringList{QString::fromUtf8("Limits下EndImei配置的数据[%1]无效，结束IMEI将不生效").arg(value)});
        else
            QVERIFY(modals_->Boxes().empty());
    }

    void portListFollowsAdapters()
    {
        auto form = OpenWindow();
        auto* ports = Find<QComboBox>(form.get(), "cobPorts");
        // The simulator starts after the window, so the port list must pick up the new port by
        // itself.
        auto simulator = std::make_unique<SimulatedTerminal>();
        QVERIFY2(simulator->Started(), simulator->Error().c_str());
        const QString name = simulator->PortName();
        // Plugged in: listed without touching the window.
        QVERIFY(WaitUntil([&] { return ports->findText(name) >= 0; }, 5000));
        ports->setCurrentIndex(ports->findText(name));
        // Unplugged: gone from the list.
        simulator.reset();
        QVERIFY(WaitUntil([&] { return ports->findText(name) < 0; }, 5000));
    }

    void closingDeletesThePackagesTemporaryFiles()
    {
        // The package is built and saved by a separate document whose scope ends before the window
        // opens it.
        const std::string package = scratch_->File("temp.pkg");
        {
            QuietUi ui;
            PackageDocument document(ui);
            WriteFile(scratch_->File("x.app"), ElfApplication(500));
            QVERIFY(document.Tree().AddFileToTree(nullptr, scratch_->File("x.app")));
            QVERIFY(document.SavePackage(package));
        }
        auto form = OpenWindow();
        QVERIFY(form->OpenPackageFile(package));
        // An open package puts its path in brackets at the end of the caption.
        QVERIFY(form->windowTitle().endsWith("[" + QString::fromStdString(package) + "]"));
        // Opening the package extracts its files into the temporary folder.
        QVERIFY(TempFilesIn(scratch_->Tmp()) > 0);
        QVERIFY(form->close());
        // Closing must leave the temporary folder with no files and no folders.
        QCOMPARE(TempFilesIn(scratch_->Tmp()), size_t(0));
    }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
