// The identity page in the main window against the simulated terminal and a first-generation
// authorisation card in pcscd's vpcd reader: a field that breaks its rule stops the write with
// its message; a good write is signed by the card the window read, reaches the terminal on the
// job thread, logs, and advances the Bluetooth MAC; "更多下载" writes the identity through the
// same card before the package.
#include "guitestkit.h"

#include "common/settings.h"
#include "common/textutil.h"
#include "package/packagedocument.h"
#include "support/pcsc_rig.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace guitest;

namespace {

// A first-generation authorisation card (through pcscd and vpcd) whose rights open the identity
// controls: model and custom (file 0003 byte 4 bits 7-6), serial number, MACs, Bluetooth MAC
// and CID (byte 5). It is counted, with 5 uses left. The window enables the controls from the
// card it reads.
std::string IdentityRightsCard()
{
    // File 0002 as hex text: four F digits, then the five bytes of "Plant" in hex, then '0' digits
    // up to 428 characters, which is 214 bytes.
    std::string file2 = "FFFF" + BytesToHex(reinterpret_cast<const uint8_t*>("Plant"), 5);
    file2.resize(214 * 2, '0');
    // The card description handed to the virtual card, with each file's content as a hex string.
    return R"({"kind":"v1","v1":{"files":{"0001":"0000001DE100010000000000000000",)"
           R"("0002":")" + file2 + R"(","0003":"80000005C0FF"}}})";
}

// The 0xFC block the terminal received, decoded by the simulator.
nlohmann::json IdentityBlock(SimulatedTerminal& terminal)
{
    // Returns the decoded part of the first 0xFC frame, or a null json if there is none.
    for (const auto& frame : terminal.Process().Frames())
        if (frame.value("command", "") == "0xFC")
            return frame["decoded"];
    return nlohmann::json();
}

// Silent package interface: questions are answered yes, and errors and information are dropped, so
// MakePackage here relies only on return values.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

// Builds a package with one 5000-byte application; false if the tree refuses the file or the save
// fails.
bool MakePackage(const Scratch& scratch, const std::string& path)
{
    QuietUi ui;
    PackageDocument document(ui);
    std::string file = scratch.File("app.bin");
    WriteFile(file, ElfApplication(5000));
    return document.Tree().AddFileToTree(nullptr, file) && document.SavePackage(path);
}

} // namespace

class IdentityPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::unique_ptr<PcscRig> pcsc_;
    std::unique_ptr<VirtualCard> cardInReader_;

    // Waits for the write button to be enabled, the sign that the window has read the card. The
    // wait's result is not checked, so a card that was not read shows up in later assertions. Then
    // selects the simulator's port and model K9, and drops the boxes recorded while opening.
    std::unique_ptr<TfrmMainForm> OpenWindow(const SimulatedTerminal& terminal)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        WaitUntil([&] { return Find<QWidget>(form.get(), "btnSetSN")->isEnabled(); }, 5000);
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        QComboBox* models = Find<QComboBox>(form.get(), "cobType");
        models->setCurrentIndex(models->findText("K9"));
        modals_->Clear();
        return form;
    }

    // Ticks the box before setting its edit's text.
    void Tick(TfrmMainForm& form, const char* box, const char* edit, const QString& text)
    {
        Find<QCheckBox>(&form, box)->setChecked(true);
        Find<QLineEdit>(&form, edit)->setText(text);
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        // Model table in the tool home with one model, K9, whose serial format is N followed by
        // seven '?', eight characters in all.
        WriteFile((scratch_->Home() / "TermnialType.ini").string(), "[K9]\nType=K 9\nSN_Format=N???????\n");
        pcsc_ = std::make_unique<PcscRig>();
        // Without a working pcscd and vpcd, the test function is skipped rather than failed.
        if (!pcsc_->Ok())
            QSKIP(pcsc_->SkipReason().c_str());
        // The card goes into slot 0 before any window is made, so every window finds it when it
        // starts.
        cardInReader_ = std::make_unique<VirtualCard>(pcsc_->SlotPort(0), IdentityRightsCard());
        QVERIFY(cardInReader_->Insert());
    }

    void cleanup()
    {
        // The card is removed before the rig that hosts its reader.
        cardInReader_.reset();
        pcsc_.reset();
        modals_.reset();
        scratch_.reset();
    }

    void modelTableFillsTheFormat()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        // The edit shows the section name K9, not the Type value "K 9".
        QCOMPARE(Find<QLineEdit>(form.get(), "edtMachineType")->text(), QString("K9"));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtSNFormat")->text(), QString("N???????"));
        // The maximum length follows the format: N plus seven '?' gives 8.
        QCOMPARE(Find<QLineEdit>(form.get(), "edtSerialNumber")->maxLength(), 8);
    }

    void brokenFieldStopsTheWrite()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Tick(*form, "chkSN", "edtSerialNumber", "N12");
        QLineEdit* serial = Find<QLineEdit>(form.get(), "edtSerialNumber");
        serial->setFocus();
        // Return in the serial edit runs the field check without writing anything.
        QTest::keyClick(serial, Qt::Key_Return);
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("序列号格式错误")); }, 5000));
        // N12 is three characters against an eight-character format.
        QCOMPARE(serial->selectedText(), QString("N12"));   // stays on the edit, text selected
        modals_->Clear();
        // The MAC in hyphen form is refused, while the next test's plain twelve-digit form is
        // accepted.
        Tick(*form, "chkBluetoothMac", "edtBluetoothMac", "A1-B2-C3-D4-E5-F6");
        serial->setText("N1234567");
        Find<QPushButton>(form.get(), "btnSetSN")->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("蓝牙MAC格式错误")); }, 5000));
        QVERIFY(Find<QPushButton>(form.get(), "btnSetSN")->isEnabled());
        // No frame reached the simulator for either refusal.
        QCOMPARE(terminal.Process().Frames().size(), size_t(0));
    }

    void writeReachesTheTerminalAndAdvancesTheMac()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        // chkType sends the model chosen in OpenWindow.
        Find<QCheckBox>(form.get(), "chkType")->setChecked(true);
        Tick(*form, "chkSN", "edtSerialNumber", "N1234567");
        Tick(*form, "chkBluetoothMac", "edtBluetoothMac", "0011220000FF");
        QLabel* uses = Find<QLabel>(form.get(), "labTimes1");
        // Checked relative to the identity page, so the label counts as shown there even while the
        // page's tab is hidden.
        QVERIFY(uses->isVisibleTo(form.get()->findChild<QWidget*>("tabSN")));
        // Matches the card's five uses.
        QCOMPARE(uses->text(), QString::fromUtf8("剩余次数: 5"));
        QPushButton* write = Find<QPushButton>(form.get(), "btnSetSN");
        write->click();
        // The click disables the button at once, before the job runs on its thread.
        QVERIFY(!write->isEnabled());
        QPlainTextEdit* log = Find<QPlainTextEdit>(form.get(), "memLog");
        QVERIFY(WaitUntil([&] { return write->isEnabled(); }, 20000));
        // The texts of any recorded boxes are joined into the failure message.
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join("|")));
        QVERIFY(log->toPlainText().contains("SN:N1234567"));
        QCOMPARE(StatusText(*form), QString::fromUtf8("成功"));
        // The MAC advanced by one after the write: 00:11:22:00:00:FF plus one carries into the
        // next byte to give 00:11:22:00:01:00, shown with colons although it was typed without.
        QCOMPARE(Find<QLineEdit>(form.get(), "edtBluetoothMac")->text(), QString("00:11:22:00:01:00"));
        // The card lost one use, and both labels say so.
        QCOMPARE(uses->text(), QString::fromUtf8("剩余次数: 4"));
        QCOMPARE(Find<QLabel>(form.get(), "labTimes2")->text(), QString::fromUtf8("剩余次数: 4"));
        // The card-information group shows the card the window read.
        QCOMPARE(Find<QLineEdit>(form.get(), "edtCardSN")->text(), QString("1DE10001"));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtCardCustomerName")->text(), QString("Plant"));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtCardCID")->text(), QString());   // 65535: none
        QCOMPARE(Find<QLabel>(form.get(), "labCardType")->text(), QString::fromUtf8("脱机卡片"));
        QCOMPARE(Find<QGroupBox>(form.get(), "gbCardInfo")->title(), QString::fromUtf8("卡片信息:脱机卡片"));
        // The card in the reader signed the fields; the terminal checked and applied them.
        const nlohmann::json block = IdentityBlock(terminal);
        QVERIFY2(block.value("applied", false), block.dump().c_str());
        QCOMPARE(block["fields"].value("model", ""), std::string("K9"));
        QCOMPARE(block["fields"].value("serial", ""), std::string("N1234567"));
        // The terminal received the value from before the advance, in colon form.
        QCOMPARE(block["fields"].value("bmac", ""), std::string("00:11:22:00:00:FF"));
        QCOMPARE(block["fields"].value("setCid", 0), 1);   // the card's CID right ticks the box
    }

    void qrCodeLookupFillsTheSerialOnEnter()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        // The serial edit holds a QR code here; chkPN is ticked with an empty part number.
        Tick(*form, "chkSN", "edtSerialNumber", "QR001");
        Tick(*form, "chkPN", "edtPN", "");
        Find<QCheckBox>(form.get(), "chkSearchSN")->setChecked(true);
        QLineEdit* serial = Find<QLineEdit>(form.get(), "edtSerialNumber");
        QTest::keyClick(serial, Qt::Key_Return);
        // With lookup on and no table chosen, Return asks for the table file instead of looking
        // up.
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("请选择反查SN的文件")); }, 5000));
        const std::string table = scratch_->File("qr.txt");
        WriteFile(table, "qrcode,sn\nQR001,N1234567\n");
        // Queued before the click, so the driver types this path into the file dialog the button
        // opens.
        modals_->ChooseFile(QString::fromStdString(table));
        Find<QPushButton>(form.get(), "btnSearchSnPath")->click();
        // The button shows the chosen file's name once the choice is taken.
        QVERIFY(WaitUntil([&] { return Find<QPushButton>(form.get(), "btnSearchSnPath")->text() == "qr.txt"; }, 5000));
        serial->setText("qr001");
        QTest::keyClick(serial, Qt::Key_Return);
        // Compared right after the key press with no wait, so the lookup runs synchronously.
        // Lowercase qr001 found the QR001 row, so the match ignores case.
        QCOMPARE(serial->text(), QString("N1234567"));
        serial->setText("QR999");
        QTest::keyClick(serial, Qt::Key_Return);
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("反查SN失败 [没有找到数据]")); }, 5000));
        // An unknown code leaves the edit's text as typed.
        QCOMPARE(serial->text(), QString("QR999"));
    }

    void moreDownloadWritesIdentityThenDownloads()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        const std::string package = scratch_->File("more.pkg");
        QVERIFY(MakePackage(*scratch_, package));
        form->OpenPackageFile(package);
        // The card's identity rights make "更多下载" available, and its boxes follow them.
        QVERIFY(Find<QPushButton>(form.get(), "btnMoreDownload")->isEnabled());
        Find<QPushButton>(form.get(), "btnMoreDownload")->click();
        auto* more = form->findChild<QDialog*>("TfrmMoreDownloadForm");
        // The dialog must still be open after click returns, so the test can work its controls.
        QVERIFY(more && more->isVisible());
        QComboBox* types = Find<QComboBox>(more, "cbbType");
        types->setCurrentIndex(types->findText("K9"));
        QCOMPARE(Find<QLineEdit>(more, "edtTermType")->text(), QString("K9"));
        QPushButton* start = Find<QPushButton>(more, "btnDownload");
        for (const char* box : {"chkTermType", "chkSN", "chkBMac"})
            Find<QCheckBox>(more, box)->setChecked(false);
        // With all three boxes unticked there is nothing to write, and the dialog refuses to
        // start.
        start->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("没有下载的参数，请先设置参数")); }, 5000));
        for (const char* box : {"chkTermType", "chkSN", "chkBMac"})
            Find<QCheckBox>(more, box)->setChecked(true);
        // Seven characters, one short of the format.
        Find<QLineEdit>(more, "edtSN")->setText("N777777");
        start->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("序列号格式错误")); }, 5000));
        modals_->Clear();
        Find<QLineEdit>(more, "edtSN")->setText("N7777777");
        // The Bluetooth MAC is left out of the successful run, so only the model and serial are
        // sent.
        Find<QCheckBox>(more, "chkBMac")->setChecked(false);
        start->click();
        QVERIFY(WaitUntil([&] { return StatusText(*form).startsWith(QString::fromUtf8("下载成功")); }, 30000));
        // The dialog's own start button returns to its idle text when the job ends.
        QVERIFY(WaitUntil([&] { return start->text() == QString::fromUtf8("开始下载(&S)"); }, 5000));
        // The identity went first, signed by the card, then the package's file.
        int identityAt = -1, fileAt = -1, index = 0;
        // identityAt ends as the last 0xFC frame and fileAt as the first 0xF4 frame, so the check
        // below needs every identity write to come before the first file.
        for (const auto& frame : terminal.Process().Frames()) {
            if (frame.value("command", "") == "0xFC")
                identityAt = index;
            if (frame.value("command", "") == "0xF4" && fileAt < 0)
                fileAt = index;
            ++index;
        }
        const nlohmann::json block = IdentityBlock(terminal);
        QVERIFY2(block.value("applied", false), block.dump().c_str());
        QCOMPARE(block["fields"].value("model", ""), std::string("K9"));
        QCOMPARE(block["fields"].value("serial", ""), std::string("N7777777"));
        // The job's identity step used the counted card: the download page's label follows.
        QLabel* uses = Find<QLabel>(form.get(), "labTimes2");
        QVERIFY(uses->isVisible());
        // Five uses, less one for the identity write.
        QCOMPARE(uses->text(), QString::fromUtf8("剩余次数: 4"));
        QVERIFY(identityAt >= 0 && fileAt > identityAt);
        QVERIFY2(StatusText(*form).startsWith(QString::fromUtf8("下载成功")), qPrintable(StatusText(*form)));
    }

    void identityPageShownBySettingAndMenu()
    {
        // Settings file in the tool home, listing the identity page as shown and holding one SetSN
        // key.
        WriteFile((scratch_->Home() / "tdtool.ini").string(), "[Options]\nShowPages=tabSN\n[SetSN]\nSet SN=1\n");
        {
            // Made on the stack in its own block, so the window is destroyed before the check that
            // follows the block.
            TfrmMainForm form;
            QTabWidget* pages = Find<QTabWidget>(&form, "PageControl");
            QWidget* identity = Find<QWidget>(&form, "tabSN");
            QVERIFY(pages->isTabVisible(pages->indexOf(identity)));
            // Other pages stay hidden; the menu offers the built ones and ticks the shown one.
            QVERIFY(!pages->isTabVisible(pages->indexOf(Find<QWidget>(&form, "tsPCBATest"))));
            auto* menu = Find<QMenu>(&form, "mnuPages");
            QVERIFY(menu);
            // Emitting aboutToShow makes the menu build its page actions as if it had been opened.
            emit menu->aboutToShow();
            auto* action = menu->findChild<QAction*>("mnuPage_tabSN");
            QVERIFY(action && action->isChecked());
            // Only pages that have been built are offered, never the download page.
            for (int i = 0; i < pages->count(); ++i) {
                QWidget* page = pages->widget(i);
                // A page counts as built when it has direct child widgets.
                const bool built = !page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
                const bool offered = menu->findChild<QAction*>("mnuPage_" + page->objectName()) != nullptr;
                // Index 0 is the download page, which is never offered.
                QVERIFY2(offered == (built && i != 0), qPrintable(page->objectName()));
            }
            action->setChecked(false);
            QVERIFY(!pages->isTabVisible(pages->indexOf(identity)));
            // The "?" default tells a missing key apart from the empty list written when the page
            // is unticked.
            QCOMPARE(ReadSettingText("Options", "ShowPages", "?"), std::string());
            action->setChecked(true);
            QCOMPARE(ReadSettingText("Options", "ShowPages", "?"), std::string("tabSN"));
        }
        // Shown, the identity page keeps its settings when the window goes away.
        QVERIFY(ReadSettingText("SetSN", "Set SN", "missing") != "missing");
    }

    void moreDownloadBoxesFollowTheCard()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Find<QPushButton>(form.get(), "btnMoreDownload")->click();
        auto* more = form->findChild<QDialog*>("TfrmMoreDownloadForm");
        QVERIFY(more);
        // Model, serial number and Bluetooth MAC rights: the window's boxes are available.
        for (const char* box : {"chkTermType", "chkSN", "chkBMac"})
            QVERIFY2(Find<QCheckBox>(more, box)->isEnabled(), box);
        // Searched within the dialog: the window's identity page has its own chkSN, and a search
        // from the window could find either one.
        Find<QCheckBox>(more, "chkSN")->setChecked(true);
        // Taking the card out must, within three seconds, disable and untick the dialog's boxes
        // and disable the button that opens the dialog.
        QVERIFY(cardInReader_->Remove());
        QVERIFY(WaitUntil([&] { return !Find<QCheckBox>(more, "chkSN")->isEnabled(); }, 3000));
        QVERIFY(!Find<QCheckBox>(more, "chkSN")->isChecked());
        QVERIFY(!Find<QCheckBox>(more, "chkTermType")->isEnabled());
        QVERIFY(!Find<QPushButton>(form.get(), "btnMoreDownload")->isEnabled());
        // The identity page's own serial-number box went the same way.
        QVERIFY(!Find<QCheckBox>(Find<QWidget>(form.get(), "tabSN"), "chkSN")->isEnabled());
        // Hides the dialog before the window is destroyed.
        more->hide();
    }
};

QTEST_MAIN(IdentityPageTest)
#include "identitypage_test.moc"
