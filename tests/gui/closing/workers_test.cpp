// Closing the main window while a job uses the authorisation card: the window stops the job and
// waits for its worker before the card, the MES client or the link go away. The simulated
// terminal answers one command slowly, and the window is closed while the worker waits inside
// that command. The card is a first-generation card in pcscd's vpcd reader. Built with
// AddressSanitizer, a worker that outlives what it uses shows as a use after free; without it,
// the test sees the page still running when the card window is destroyed.
#include "guitestkit.h"

#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "ui/auth/cardwindow.h"
#include "ui/auth/maintenancepage.h"
#include "ui/identity/identitypage.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace guitest;

namespace {

// A counted first-generation card that grants the identity fields (file 0003 byte 4: model and
// custom; byte 5: serial number, MACs, CID) and PED unlock and password clear (byte 4, bits 5
// and 4).
std::string IdentityAndMaintenanceCard()
{
    std::string file2 = "FFFF" + BytesToHex(reinterpret_cast<const uint8_t*>("Plant"), 5);
    file2.resize(214 * 2, '0');
    return R"({"kind":"v1","v1":{"files":{"0001":"0000001DE100010000000000000000",)"
           R"("0002":")" + file2 + R"(","0003":"80000005F0FF"}}})";
}

bool Received(TdsimProcess& sim, const std::string& command)
{
    for (const auto& frame : sim.Frames())
        if (frame.value("command", "") == command)
            return true;
    return false;
}

} // namespace

class WindowCloseTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::unique_ptr<PcscRig> pcsc_;
    std::unique_ptr<VirtualCard> card_;

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        WriteFile((scratch_->Home() / "TermnialType.ini").string(), "[K9]\nType=K 9\nSN_Format=N???????\n");
        pcsc_ = std::make_unique<PcscRig>();
        if (!pcsc_->Ok())
            QSKIP(pcsc_->SkipReason().c_str());
        card_ = std::make_unique<VirtualCard>(pcsc_->SlotPort(0), IdentityAndMaintenanceCard());
        QVERIFY(card_->Insert());
    }

    void cleanup()
    {
        card_.reset();
        pcsc_.reset();
        modals_.reset();
        scratch_.reset();
    }

    void closingWaitsForTheWorker_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("slowCommand");
        // Before the worker takes the card, and while it holds it.
        QTest::newRow("identity write, slow handshake") << "identity" << "0xF0";
        QTest::newRow("identity write, slow identity block") << "identity" << "0xFC";
        QTest::newRow("maintenance, slow handshake") << "maintenance" << "0xF0";
        QTest::newRow("maintenance, slow maintenance block") << "maintenance" << "0xFE";
    }

    void closingWaitsForTheWorker()
    {
        QFETCH(QString, job);
        QFETCH(QString, slowCommand);
        SimulatedTerminal terminal({"--answer-delay", "2500", "--fault-cmd", slowCommand.toStdString()});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QVERIFY(WaitUntil([&] { return Find<QWidget>(form.get(), "btnSetSN")->isEnabled(); }, 10000));
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));

        QPointer<IdentityPage> identity = form->findChild<IdentityPage*>();
        QPointer<MaintenancePage> maintenance = form->findChild<MaintenancePage*>();
        QVERIFY(identity && maintenance);
        bool workerEndedFirst = false;
        bool cardWindowWent = false;
        connect(form->Card(), &QObject::destroyed, this, [&] {
            cardWindowWent = true;
            workerEndedFirst = identity && maintenance && !identity->WorkRunning() && !maintenance->WorkRunning();
        });

        if (job == "identity") {
            QComboBox* models = Find<QComboBox>(form.get(), "cobType");
            models->setCurrentIndex(models->findText("K9"));
            Find<QCheckBox>(form.get(), "chkType")->setChecked(true);
            Find<QCheckBox>(form.get(), "chkSN")->setChecked(true);
            Find<QLineEdit>(form.get(), "edtSerialNumber")->setText("N1234567");
            Find<QPushButton>(form.get(), "btnSetSN")->click();
            QVERIFY(identity->WorkRunning());
        } else {
            QVERIFY(WaitUntil([&] { return Find<QWidget>(form.get(), "btnCleanPSW")->isEnabled(); }, 5000));
            Find<QPushButton>(form.get(), "btnCleanPSW")->click();
            QVERIFY(maintenance->WorkRunning());
        }
        // The worker is inside the slow command when the window closes.
        QVERIFY(WaitUntil([&] { return Received(terminal.Process(), slowCommand.toStdString()); }, 15000));
        form->close();
        form.reset();
        QVERIFY(cardWindowWent);
        QVERIFY2(workerEndedFirst, "the card went while the job's worker still ran");
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join('|')));
    }
};

QTEST_MAIN(WindowCloseTest)
#include "workers_test.moc"
