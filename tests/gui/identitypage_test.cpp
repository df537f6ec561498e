// The identity page in the main window against the simulated terminal: a field that breaks its
// rule stops the write with its message; a good write reaches the terminal on the job thread,
// logs, and advances the Bluetooth MAC.
#include "guitestkit.h"

#include "identity/identitywrite.h"
#include "support/standin_authority.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace guitest;

class IdentityPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::unique_ptr<StandInAuthority> card_;

    std::unique_ptr<TfrmMainForm> OpenWindow(const SimulatedTerminal& terminal)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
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
    }

    void cleanup()
    {
        SetIdentityAuthority(nullptr);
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
};

QTEST_MAIN(IdentityPageTest)
#include "identitypage_test.moc"
