// The authorisation card in the main window, through pcscd with the vpcd reader driver and the
// project's virtual card: inserting a card enables the controls of its rights and names it in
// the caption; removing it disables them within a poll; a running job stops the poll.
#include "guitestkit.h"

#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace guitest;

namespace {

// A first-generation card: offline, not counted, serial 5EED0001, with the given rights bytes
// (data bytes 4 and 5 of its file 0003).
std::string FirstGenerationCard(uint8_t rights4, uint8_t rights5)
{
    std::string file2 = "0457" + BytesToHex(reinterpret_cast<const uint8_t*>("Plant"), 5);
    file2.resize(214 * 2, '0');
    const std::string file3 = "00000000" + BytesToHex(&rights4, 1) + BytesToHex(&rights5, 1);
    return R"({"kind":"v1","v1":{"files":{"0001":"0000005EED00010000000000000000","0002":")" + file2 +
           R"(","0003":")" + file3 + R"("}}})";
}

bool Enabled(QWidget* window, const char* name)
{
    auto* control = Find<QWidget>(window, name);
    return control && control->isEnabled();
}

bool Ticked(QWidget* window, const char* name)
{
    auto* box = Find<QCheckBox>(window, name);
    return box && box->isChecked();
}

} // namespace

class CardWindowTest : public QObject {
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

    void insertedCardEnablesItsRightsAndRemovalDisablesThemWithinAPoll()
    {
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        // Password clear (byte 4 bit 4) and write CID (byte 5 bit 0).
        VirtualCard vcard(rig.SlotPort(0), FirstGenerationCard(0x10, 0x01));
        TfrmMainForm form;
        form.show();
        QVERIFY(form.windowTitle().contains(QString::fromUtf8("卡片信息: 卡号【】")));
        for (const char* name : {"btnCleanPSW1", "chkSetCID", "chkDownVsim", "btnMoreDownload"})
            QVERIFY2(!Enabled(&form, name), name);

        QVERIFY(vcard.Insert());
        QVERIFY(WaitUntil([&] { return Enabled(&form, "btnCleanPSW1"); }, 5000));
        QVERIFY(form.windowTitle().contains(QString::fromUtf8("卡片信息: 卡号【5EED0001】")));
        // Writing the CID ticks the box; without the "changeable" right it cannot be unticked.
        QVERIFY(Ticked(&form, "chkSetCID"));
        QVERIFY(!Enabled(&form, "chkSetCID"));
        QVERIFY(!Enabled(&form, "chkDownVsim"));
        // Writing the CID is one of the identity rights: the identity write button and
        // "更多下载", which follows it, become available.
        QVERIFY(Enabled(&form, "btnSetSN"));
        QVERIFY(Enabled(&form, "btnMoreDownload"));

        QVERIFY(vcard.Remove());
        QElapsedTimer sinceRemoval;
        sinceRemoval.start();
        QVERIFY(WaitUntil([&] { return !Enabled(&form, "btnCleanPSW1"); }, 3000));
        // One poll interval plus the poll itself.
        QVERIFY2(sinceRemoval.elapsed() < 1500, qPrintable(QString::number(sinceRemoval.elapsed())));
        QVERIFY(!Ticked(&form, "chkSetCID"));
        QVERIFY(!Enabled(&form, "btnSetSN"));
        QVERIFY(!Enabled(&form, "btnMoreDownload"));
        QVERIFY(form.windowTitle().contains(QString::fromUtf8("卡片信息: 卡号【】")));
        QVERIFY(modals_->Boxes().empty());
    }

    void runningJobStopsThePollUntilItEnds()
    {
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        VirtualCard vcard(rig.SlotPort(1), FirstGenerationCard(0x10, 0x00));
        TfrmMainForm form;
        form.show();
        QTest::qWait(500);
        form.JobPageStarted(form.Pages()->currentWidget());
        QVERIFY(vcard.Insert());
        QTest::qWait(2000);
        QVERIFY(!Enabled(&form, "btnCleanPSW1"));
        QVERIFY(form.windowTitle().contains(QString::fromUtf8("卡片信息: 卡号【】")));
        form.JobPageEnded();
        QVERIFY(WaitUntil([&] { return Enabled(&form, "btnCleanPSW1"); }, 5000));
        // Password clear alone is no identity right.
        QVERIFY(!Enabled(&form, "btnSetSN"));
        QVERIFY(!Enabled(&form, "btnMoreDownload"));
    }
};

QTEST_MAIN(CardWindowTest)
#include "card_test.moc"
