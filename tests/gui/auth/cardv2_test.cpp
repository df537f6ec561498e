// A second-generation authorisation card in the main window, through pcscd with the vpcd
// reader, the project's virtual card and the TLS authorisation test server: the PIN dialog is
// answered, the server's card information enables the controls of its rights, names the card
// in the caption and fills the card-information group; "修改卡片密码" changes the card's PIN;
// an identity write from the page goes through the server, which allocates the Bluetooth MAC.
#include "authrig.h"
#include "guitestkit.h"

#include "support/pcsc_rig.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace guitest;

namespace {

constexpr const char* kCardInformation =
    R"("card":{"CID":"4660","NAME":"Zhang San","CUSTOM_NAME":"Bank Two","VALID_TIME":"2027-12-31",)"
    R"("CARD_APPID":"A01","FACTORY_NAME":"Plant 7","CARD_FNO":"12345678",)"
    R"("RIGHTS_SET":"|0005|0011|0100|","CARD_TYPE":"0000"})";

// The address the server hands out for an empty BMAC element.
constexpr const char* kAllocatedBmac = R"("allocate":{"BMAC":"02:00:00:00:00:77"})";

bool Enabled(QWidget* window, const char* name)
{
    auto* control = Find<QWidget>(window, name);
    return control && control->isEnabled();
}

QString EditText(QWidget* window, const char* name)
{
    auto* edit = Find<QLineEdit>(window, name);
    return edit ? edit->text() : QString("<no %1>").arg(name);
}

// Answers the card PIN dialog: the current PIN and, in change mode, the new one twice.
std::function<void(QDialog*)> EnterPin(const QString& pin, const QString& newPin = QString())
{
    return [pin, newPin](QDialog* dialog) {
        if (dialog->objectName() != "TfrmCardPsw") {
            dialog->reject();
            return;
        }
        Find<QLineEdit>(dialog, "lbledtCardPsw")->setText(pin);
        if (auto* edit = Find<QLineEdit>(dialog, "lbledtCardPswNew"))
            edit->setText(newPin);
        if (auto* edit = Find<QLineEdit>(dialog, "lbledtCardPswNew2"))
            edit->setText(newPin);
        Find<QPushButton>(dialog, "btnOK")->click();
    };
}

} // namespace

class CardV2WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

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

    void pinAnsweredCardAppliedAndPinChanged()
    {
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        AuthServers servers;
        QVERIFY(servers.Ok());
        servers.Configure();
        servers.Scenario(kCardInformation);
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        TfrmMainForm form;
        form.show();
        QVERIFY(!Enabled(&form, "btnModifyPinPsw"));

        modals_->Then(EnterPin("123456"));
        QVERIFY(vcard.Insert());
        QVERIFY(WaitUntil([&] { return Enabled(&form, "btnCleanPSW1"); }, 10000));
        QVERIFY2(modals_->Idle(), "the PIN dialog was not shown");
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join("|")));
        // Serial number (0005), Bluetooth MAC (0011) and password clear (0100) only.
        QVERIFY(Enabled(&form, "chkBluetoothMac"));
        QVERIFY(Enabled(&form, "btnSetSN"));
        QVERIFY(Enabled(&form, "btnMoreDownload"));
        QVERIFY(!Enabled(&form, "chkMac1"));
        QVERIFY(!Enabled(&form, "chkType"));
        QVERIFY(!Enabled(&form, "btnCapkClean"));
        QVERIFY2(form.windowTitle().contains(QString::fromUtf8(
                     "卡片信息: 卡号【V2CARD0001】, 工厂名称【Plant 7】, 收单机构号【12345678】")),
                 qPrintable(form.windowTitle()));
        QCOMPARE(EditText(&form, "edtCardSN"), QString("V2CARD0001"));
        QCOMPARE(EditText(&form, "edtCardCustomerName"), QString("[Zhang San] Bank Two"));
        QCOMPARE(EditText(&form, "edtValidTime"), QString("2027-12-31"));
        QCOMPARE(EditText(&form, "edtCardCID"), QString("4660"));
        QCOMPARE(Find<QLabel>(&form, "labCardType")->text(), QString::fromUtf8("二代生产卡"));
        QCOMPARE(Find<QLabel>(&form, "lblCardValidTime")->text(), QString("2027-12-31"));
        QCOMPARE(Find<QGroupBox>(&form, "gbCardInfo")->title(), QString::fromUtf8("卡片信息:二代生产卡"));
        // A second-generation card is not counted.
        QVERIFY(Find<QLabel>(&form, "labTimes1")->isHidden());
        QVERIFY(Find<QLabel>(&form, "labTimes2")->isHidden());

        // Changing the PIN: a wrong current PIN costs a try, the right one sets the new PIN.
        QPushButton* modify = Find<QPushButton>(&form, "btnModifyPinPsw");
        QVERIFY(modify->isEnabled());
        modals_->Then(EnterPin("000000", "654321"));
        modify->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("卡片密码错误")); }, 5000));
        QVERIFY(modify->isEnabled());
        modals_->Clear();
        modals_->Then(EnterPin("123456", "654321"));
        modify->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("修改卡片密码成功")); }, 5000));
        modals_->Clear();
        modals_->Then([](QDialog* dialog) { dialog->reject(); });
        modify->click();
        QVERIFY(WaitUntil([&] { return modals_->Saw(QString::fromUtf8("取消卡片密码")); }, 5000));
        modals_->Clear();

        // The card now takes the new PIN and refuses the old one.
        QVERIFY(vcard.Remove());
        QVERIFY(WaitUntil([&] { return !Enabled(&form, "btnCleanPSW1"); }, 3000));
        QVERIFY(!modify->isEnabled());
        QCOMPARE(EditText(&form, "edtCardSN"), QString());
        modals_->Then(EnterPin("123456"));
        modals_->Then(EnterPin("654321"));
        QVERIFY(vcard.Insert());
        QVERIFY(WaitUntil([&] { return Enabled(&form, "btnCleanPSW1"); }, 10000));
        QVERIFY(modals_->Saw(QString::fromUtf8("卡片密码错误")));
        QVERIFY(modals_->Idle());
        QCOMPARE(EditText(&form, "edtCardSN"), QString("V2CARD0001"));
    }

    void identityWriteThroughTheServerAllocatesTheBluetoothMac()
    {
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        WriteFile((scratch_->Home() / "TermnialType.ini").string(), "[K9]\nType=K9\nSN_Format=N*\n");
        AuthServers servers;
        QVERIFY(servers.Ok());
        servers.Configure();
        servers.Scenario(QString("%1,%2").arg(kCardInformation, kAllocatedBmac).toStdString());
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        TfrmMainForm form;
        form.show();
        modals_->Then(EnterPin("123456"));
        QVERIFY(vcard.Insert());
        QVERIFY(WaitUntil([&] { return Enabled(&form, "btnSetSN"); }, 10000));
        QComboBox* ports = Find<QComboBox>(&form, "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        QComboBox* models = Find<QComboBox>(&form, "cobType");
        models->setCurrentIndex(models->findText("K9"));
        QWidget* page = Find<QWidget>(&form, "tabSN");
        for (const char* box : {"chkSN", "chkAutoMAC", "chkBluetoothMac"})
            Find<QCheckBox>(page, box)->setChecked(true);
        Find<QLineEdit>(page, "edtSerialNumber")->setText("N76543210");
        QVERIFY(!Find<QLineEdit>(page, "edtBluetoothMac")->isEnabled());   // the server allocates
        // The server's answer names the card's order: the caption shows it after the write.
        servers.Scenario(
            R"("card":{"CID":"4660","CUSTOM_NAME":"Bank Two","FACTORY_NAME":"Plant 7","MATERIAL_ID":"M-1",)"
            R"("ORDER_ID":"O-2","CARD_REMARK":"9/10"},"allocate":{"BMAC":"02:00:00:00:00:77"})");
        QPushButton* write = Find<QPushButton>(page, "btnSetSN");
        write->click();
        QVERIFY(WaitUntil([&] { return write->isEnabled(); }, 30000));
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join("|")));
        QCOMPARE(StatusText(form), QString::fromUtf8("成功"));
        QCOMPARE(Find<QLineEdit>(page, "edtBluetoothMac")->text(), QString("02:00:00:00:00:77"));
        QString sent;
        for (const auto& frame : terminal.Process().Frames())
            if (frame.value("command", "") == "0xA1")
                sent = QString::fromStdString(frame["decoded"].value("text", ""));
        QVERIFY2(sent.contains("<SET><SN>N76543210</SN><BMAC>02:00:00:00:00:77</BMAC></SET>"),
                 qPrintable(sent));
        QVERIFY2(form.windowTitle().contains(QString::fromUtf8("物料【M-1】, 订单【O-2】, 剩余数/总数【9/10】")),
                 qPrintable(form.windowTitle()));
    }
};

QTEST_MAIN(CardV2WindowTest)
#include "cardv2_test.moc"
