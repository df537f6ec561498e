// The identity page in the main window against the simulated terminal: a field that breaks its
// rule stops the write with its message; a good write reaches the terminal on the job thread,
// logs, and advances the Bluetooth MAC.
#include "guitestkit.h"

#include "common/textutil.h"
#include "identity/identitywrite.h"
#include "package/packagedocument.h"
#include "support/pcsc_rig.h"
#include "support/standin_authority.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace guitest;

namespace {

// A first-generation authorisation card (through pcscd and vpcd) whose rights open the identity
// controls: model and custom (file 0003 byte 4 bits 7-6), serial number, MACs, Bluetooth MAC
// and CID (byte 5). The window enables the controls from the card it reads.
std::string IdentityRightsCard()
{
    std::string file2 = "FFFF" + BytesToHex(reinterpret_cast<const uint8_t*>("Plant"), 5);
    file2.resize(214 * 2, '0');
    return R"({"kind":"v1","v1":{"files":{"0001":"0000001DE100010000000000000000",)"
           R"("0002":")" + file2 + R"(","0003":"00000000C0FF"}}})";
}

class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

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
    std::unique_ptr<StandInAuthority> card_;
    std::unique_ptr<PcscRig> pcsc_;
    std::unique_ptr<VirtualCard> cardInReader_;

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
        WriteFile((scratch_->Home() / "TermnialType.ini").string(), "[K9]\nType=K 9\nSN_Format=N???????\n");
        card_ = std::make_unique<StandInAuthority>(2);
        SetIdentityAuthority(card_.get());
        pcsc_ = std::make_unique<PcscRig>();
        if (!pcsc_->Ok())
            QSKIP(pcsc_->SkipReason().c_str());
        cardInReader_ = std::make_unique<VirtualCard>(pcsc_->SlotPort(0), IdentityRightsCard());
        QVERIFY(cardInReader_->Insert());
    }

    void cleanup()
    {
        SetIdentityAuthority(nullptr);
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
        QCOMPARE(Find<QLineEdit>(form.get(), "edtMachineType")->text(), QString("K9"));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtSNFormat")->text(), QString("N???????"));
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
        QTest::keyClick(serial, Qt::Key_Return);
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("序列号格式错误")); }, 5000));
        QCOMPARE(serial->selectedText(), QString("N12"));   // stays on the edit, text selected
        modals_->Clear();
        Tick(*form, "chkBluetoothMac", "edtBluetoothMac", "A1-B2-C3-D4-E5-F6");
        serial->setText("N1234567");
        Find<QPushButton>(form.get(), "btnSetSN")->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("蓝牙MAC格式错误")); }, 5000));
        QVERIFY(Find<QPushButton>(form.get(), "btnSetSN")->isEnabled());
        QCOMPARE(terminal.Process().Frames().size(), size_t(0));
    }

    void writeReachesTheTerminalAndAdvancesTheMac()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Find<QCheckBox>(form.get(), "chkType")->setChecked(true);
        Tick(*form, "chkSN", "edtSerialNumber", "N1234567");
        Tick(*form, "chkBluetoothMac", "edtBluetoothMac", "0011220000FF");
        QPushButton* write = Find<QPushButton>(form.get(), "btnSetSN");
        write->click();
        QVERIFY(!write->isEnabled());
        QPlainTextEdit* log = Find<QPlainTextEdit>(form.get(), "memLog");
        QVERIFY(WaitUntil([&] { return write->isEnabled(); }, 20000));
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join("|")));
        QVERIFY(log->toPlainText().contains("SN:N1234567"));
        QCOMPARE(StatusText(*form), QString::fromUtf8("成功"));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtBluetoothMac")->text(), QString("00:11:22:00:01:00"));
        QString sent;
        for (const auto& frame : terminal.Process().Frames())
            if (frame.value("command", "") == "0xA1")
                sent = QString::fromStdString(frame["decoded"].value("text", ""));
        QVERIFY2(sent.contains("<TERM_TYPE>K9</TERM_TYPE><SN>N1234567</SN>"), qPrintable(sent));
        QVERIFY(sent.contains("<BMAC>00:11:22:00:00:FF</BMAC>"));
    }

    void qrCodeLookupFillsTheSerialOnEnter()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Tick(*form, "chkSN", "edtSerialNumber", "QR001");
        Tick(*form, "chkPN", "edtPN", "");
        Find<QCheckBox>(form.get(), "chkSearchSN")->setChecked(true);
        QLineEdit* serial = Find<QLineEdit>(form.get(), "edtSerialNumber");
        QTest::keyClick(serial, Qt::Key_Return);
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("请选择反查SN的文件")); }, 5000));
        const std::string table = scratch_->File("qr.txt");
        WriteFile(table, "qrcode,sn\nQR001,N1234567\n");
        modals_->ChooseFile(QString::fromStdString(table));
        Find<QPushButton>(form.get(), "btnSearchSnPath")->click();
        QVERIFY(WaitUntil([&] { return Find<QPushButton>(form.get(), "btnSearchSnPath")->text() == "qr.txt"; }, 5000));
        serial->setText("qr001");
        QTest::keyClick(serial, Qt::Key_Return);
        QCOMPARE(serial->text(), QString("N1234567"));
        serial->setText("QR999");
        QTest::keyClick(serial, Qt::Key_Return);
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("反查SN失败 [没有找到数据]")); }, 5000));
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
        // The window applies an inserted card's rights through the card layer; the stand-in
        // card has no window side, so the button it would enable is enabled here.
        Find<QPushButton>(form.get(), "btnMoreDownload")->setEnabled(true);
        Find<QPushButton>(form.get(), "btnMoreDownload")->click();
        auto* more = form->findChild<QDialog*>("TfrmMoreDownloadForm");
        QVERIFY(more && more->isVisible());
        QComboBox* types = Find<QComboBox>(more, "cbbType");
        types->setCurrentIndex(types->findText("K9"));
        QCOMPARE(Find<QLineEdit>(more, "edtTermType")->text(), QString("K9"));
        QPushButton* start = Find<QPushButton>(more, "btnDownload");
        for (const char* box : {"chkTermType", "chkSN", "chkBMac"})
            Find<QCheckBox>(more, box)->setChecked(false);
        start->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("没有下载的参数，请先设置参数")); }, 5000));
        for (const char* box : {"chkTermType", "chkSN", "chkBMac"})
            Find<QCheckBox>(more, box)->setChecked(true);
        Find<QLineEdit>(more, "edtSN")->setText("N777777");
        start->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("序列号格式错误")); }, 5000));
        modals_->Clear();
        Find<QLineEdit>(more, "edtSN")->setText("N7777777");
        start->click();
        QVERIFY(WaitUntil([&] { return Find<QLineEdit>(more, "edtBMac")->text() == "02:00:00:00:00:03"; }, 30000));
        QVERIFY(WaitUntil([&] { return start->text() == QString::fromUtf8("开始下载(&S)"); }, 5000));
        // The identity went first, then the package's file.
        QString sent;
        int identityAt = -1, fileAt = -1, index = 0;
        for (const auto& frame : terminal.Process().Frames()) {
            if (frame.value("command", "") == "0xA1") {
                sent = QString::fromStdString(frame["decoded"].value("text", ""));
                identityAt = index;
            }
            if (frame.value("command", "") == "0xF4" && fileAt < 0)
                fileAt = index;
            ++index;
        }
        QVERIFY2(sent.contains("<TERM_TYPE>K9</TERM_TYPE><SN>N7777777</SN>"), qPrintable(sent));
        QVERIFY(sent.contains("<BMAC>02:00:00:00:00:03</BMAC>"));
        QVERIFY(identityAt >= 0 && fileAt > identityAt);
        QVERIFY2(StatusText(*form).startsWith(QString::fromUtf8("下载成功")), qPrintable(StatusText(*form)));
    }
};

QTEST_MAIN(IdentityPageTest)
#include "identitypage_test.moc"
