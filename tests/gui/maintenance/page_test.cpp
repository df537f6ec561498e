// The maintenance page "密码清除" and btnCleanPSW1 of the download page, with the virtual card in
// pcscd's vpcd reader, the authorisation test servers and the simulated terminal on a port of
// the communication bar: the card's rights enable the buttons, an operation runs while the
// sheet is disabled and ends in one box.
#include "guitestkit.h"

#include "authrig.h"
#include "support/pcsc_rig.h"
#include "ui/auth/maintenancepage.h"
#include "ui/shell/mainform.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace guitest;

namespace {

// True only if a widget of that name exists and is enabled, so a missing control counts as
// disabled.
bool Enabled(QWidget* window, const char* name)
{
    auto* control = Find<QWidget>(window, name);
    return control && control->isEnabled();
}

// Counts the frames recorded by the simulator whose "command" field equals the given text; for
// example, the first test expects 2 frames for "0xFE" after its two operations.
size_t CountFrames(TdsimProcess& sim, const std::string& command)
{
    size_t n = 0;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            ++n;
    return n;
}

} // namespace

class MaintenancePageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

    // Creates and shows the main window and selects the simulated terminal's port in the
    // communication bar; if the port is not listed, findText gives -1 and the combo box is left
    // with no selection.
    std::unique_ptr<TfrmMainForm> OpenWindow(const SimulatedTerminal& terminal)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        return form;
    }

    // Clicks a button and waits for the operation's end.
    static bool RunAndWait(TfrmMainForm& form, const char* button)
    {
        // The spy is attached before the click, so an operationEnded emitted during the click is
        // still recorded.
        auto* page = form.findChild<MaintenancePage*>();
        QSignalSpy ended(page, &MaintenancePage::operationEnded);
        Find<QPushButton>(&form, button)->click();
        // Checked right after click(): if the operation is not already running with the sheet
        // disabled, this returns false without waiting.
        if (!page->Running() || Find<QWidget>(&form, "TabSheetClearPassword")->isEnabled())
            return false;   // the sheet is disabled while the operation runs
        // Waits up to 30 seconds for the operation's end signal.
        return WaitUntil([&] { return !ended.isEmpty(); }, 30000);
    }

private slots:
    // Each test gets a fresh scratch area and modal driver; cleanup destroys the driver first,
    // then the scratch area.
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

    void firstGenerationCardRightsEnableTheButtonsAndBothPasswordButtonsWork()
    {
        // Without the PC/SC rig and its virtual reader, the test is skipped rather than failed.
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        AuthServers servers;
        QVERIFY(servers.Ok());
        servers.Configure();
        V1_CARD v1;
        v1.rights4 = 0x30;   // PED unlock and password clear
        VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        // Before a card is inserted, every card-dependent button, including the download page's
        // btnCleanPSW1, must be disabled.
        for (const char* name : {"PedUnlock", "btnCleanPSW", "btnCapkClean", "btnSystemFormat", "btnCleanPSW1"})
            QVERIFY2(!Enabled(form.get(), name), name);

        QVERIFY(vcard.Insert());
        // Insertion is noticed asynchronously, so the test waits for one button and then checks
        // the rest at once: rights 0x30 enable the two password buttons and PedUnlock, but not
        // btnCapkClean or btnSystemFormat.
        QVERIFY(WaitUntil([&] { return Enabled(form.get(), "btnCleanPSW"); }, 5000));
        QVERIFY(Enabled(form.get(), "PedUnlock"));
        QVERIFY(Enabled(form.get(), "btnCleanPSW1"));
        QVERIFY(!Enabled(form.get(), "btnCapkClean"));
        QVERIFY(!Enabled(form.get(), "btnSystemFormat"));

        QVERIFY(RunAndWait(*form, "btnCleanPSW1"));
        // The whole operation ends in exactly one box.
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("清除密码成功.")});
        // Once the operation has ended, the sheet is enabled again.
        QVERIFY(Enabled(form.get(), "TabSheetClearPassword"));
        QVERIFY(RunAndWait(*form, "PedUnlock"));
        QVERIFY(modals_->Saw(QString::fromUtf8("PED解锁成功.")));
        // Across both operations, the terminal received two "0xFE" frames in total.
        QCOMPARE(CountFrames(terminal.Process(), "0xFE"), size_t(2));
        QCOMPARE(modals_->Boxes().back().caption, QString::fromUtf8("信息"));
    }

    void secondGenerationPasswordClearWithCupKeyInOneBoxAndARefusal()
    {
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        AuthServers servers;
        QVERIFY(servers.Ok());
        servers.Configure();
        // The scenario sets down_cup, and the expected result below has a second line for the key
        // download.
        servers.Scenario(R"("down_cup":true,"card":{"CARD_TYPE":"0000","RIGHTS_SET":"|0100|0101|0102|0104|"})");
        VirtualCard vcard(rig.SlotPort(1), V2CardJson(V2_CARD{}));
        SimulatedTerminal terminal({"--sn", "000006123456789"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        // The card password dialog that appears is given 123456 and confirmed through its OK
        // button.
        modals_->Then([](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("lbledtCardPsw")->setText("123456");
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        QVERIFY(vcard.Insert());
        // For this card, the test waits for btnSystemFormat, which the scenario's rights enable.
        QVERIFY(WaitUntil([&] { return Enabled(form.get(), "btnSystemFormat"); }, 10000));

        QVERIFY(RunAndWait(*form, "btnCleanPSW"));
        // Both results share one box, joined by a newline, and the terminal received exactly one
        // "0xA3" frame.
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("清除密码成功.\n下载银联密钥成功.")});
        QCOMPARE(CountFrames(terminal.Process(), "0xA3"), size_t(1));

        // The server refuses: an error box with its reason, nothing for the terminal.
        modals_->Clear();
        servers.Scenario(R"("resp_code":"12","resp_msg_cn":"终端未登记","card":{"CARD_TYPE":"0000"})");
        // RunAndWait still succeeds: a refused operation also runs with the sheet disabled and
        // then ends.
        QVERIFY(RunAndWait(*form, "btnCapkClean"));
        QCOMPARE(modals_->Texts(),
                 QStringList{QString::fromUtf8("清除公钥证书失败. 错误原因：联机错误[12], 错误信息: 终端未登记")});
        QCOMPARE(modals_->Boxes().back().caption, QString::fromUtf8("错误"));
        // A refusal sends no "0xA4" frame to the terminal.
        QCOMPARE(CountFrames(terminal.Process(), "0xA4"), size_t(0));
    }
};

QTEST_MAIN(MaintenancePageTest)
#include "page_test.moc"
