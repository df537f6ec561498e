// The Q7 barcode device page in the main window: its controls and their start values, the
// key rules of the amount and time-out boxes, the logo size check, and a download to the
// simulated Q7 device that files the returned certificate while the window stays responsive.
#include "guitestkit.h"

#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include <fstream>

using namespace guitest;

namespace {

// A 24-bit bitmap file of the given size.
void WriteBitmap(const std::string& path, int32_t width, int32_t height)
{
    // Each pixel row holds three bytes per pixel, padded up to a multiple of four: width 26 gives
    // 78 bytes, rounded to 80; width 25 gives 75, rounded to 76.
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    // A 54-byte header followed by the rows; every pixel byte is 0xFF.
    std::vector<uint8_t> file(54 + rowBytes * uint32_t(height), 0xFF);
    // Writes the low bytes of value in little-endian order: put(10, 54, 4) stores 0x36, 0, 0, 0.
    auto put = [&file](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    // Total file size; for 26 by 25 that is 54 + 80 * 25 = 2054.
    put(2, uint32_t(file.size()), 4);
    put(10, 54, 4);
    // Size of the info header that follows the 14-byte file header; 14 + 40 gives the pixel offset
    // 54 written above.
    put(14, 40, 4);
    put(18, uint32_t(width), 4);
    // A positive height, as a bottom-up bitmap.
    put(22, uint32_t(height), 4);
    put(26, 1, 2);
    // One plane at 24 bits per pixel, matching the three bytes per pixel used for rowBytes.
    put(28, 24, 2);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // file dialog picks it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

class Q7PageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

    // The Q7 tab may be hidden, so it is made visible and current; Clear drops any box shown while
    // the window opened, so later checks see only the test's own.
    std::unique_ptr<TfrmMainForm> OpenOnQ7Page()
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QTabWidget* pages = form->Pages();
        QWidget* sheet = Find<QWidget>(form.get(), "tabQ7");
        pages->setTabVisible(pages->indexOf(sheet), true);
        pages->setCurrentWidget(sheet);
        modals_->Clear();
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

    void everyControlWithItsStartValue()
    {
        auto form = OpenOnQ7Page();
        // Each name must exist somewhere under the main window; the name is the failure message.
        for (const char* name : {"grpUnionPay", "grpStatic1", "grpStatic2", "grpStatic3", "chkTime", "chkSystemTime",
                                 "dtpDate", "dtpTime", "chkBatchPath", "edtBatchPath", "btnBatchPath",
                                 "btnDownBatchTemp", "chkPublicKeyExport", "edtPublicKeyExportPath",
                                 "btnPublicKeyExportPath", "btnStartBatchDown", "btnEndBatchDown", "btnQ7Read",
                                 "btnPayLogoPath0", "btnPayLogoPath3", "chkMerchantName3", "edtPayAddress2"})
            QVERIFY2(Find<QWidget>(form.get(), name), name);
        // Expected maxLength per edit box, checked one by one below.
        const struct {
            const char* name;
            int maxLength;
        } limits[] = {{"edtMerchantID", 15}, {"edtAcquireID", 11}, {"edtTradeAmount", 10}, {"edtNoticeAddress", 56},
                      {"edtMerchantType", 4}, {"edtBillNumber", 64}, {"edtTerminalId", 8}, {"edtMerchantNum", 30},
                      {"edtStoresNo", 30}, {"edtAcquirerName0", 20}, {"edtMerchantName2", 20}};
        for (const auto& limit : limits)
            QCOMPARE(Find<QLineEdit>(form.get(), limit.name)->maxLength(), limit.maxLength);
        QVERIFY(Find<QCheckBox>(form.get(), "chkPayTimeout")->isChecked());
        QCOMPARE(Find<QLineEdit>(form.get(), "edtPayTimeout")->text(), QString("60"));
        QVERIFY(!Find<QCheckBox>(form.get(), "chkTime")->isChecked());
        QVERIFY(Find<QCheckBox>(form.get(), "chkSystemTime")->isChecked());
        QVERIFY(Find<QCheckBox>(form.get(), "chkPublicKeyExport")->isChecked());
        QVERIFY(!Find<QCheckBox>(form.get(), "chkPublicKeyExport")->isEnabled());
        QVERIFY(Find<QLineEdit>(form.get(), "edtPayLogoPath1")->isReadOnly());
        QVERIFY(Find<QLineEdit>(form.get(), "edtBatchPath")->isReadOnly());
        // The read button exists but stays hidden.
        QVERIFY(!Find<QPushButton>(form.get(), "btnQ7Read")->isVisible());
        QCOMPARE(Find<QDateEdit>(form.get(), "dtpDate")->date(), QDate::currentDate());
        QCOMPARE(Find<QCheckBox>(form.get(), "chkMerchantName1")->text(), QString::fromUtf8("商户名称(限10个汉字)"));
        QCOMPARE(Find<QPushButton>(form.get(), "btnEndBatchDown")->text(), QString::fromUtf8("结束批量下载(&E)"));
    }

    void amountAndTimeOutKeys()
    {
        auto form = OpenOnQ7Page();
        auto* amount = Find<QLineEdit>(form.get(), "edtTradeAmount");
        amount->setFocus();
        // At most two decimals, the letter is refused and so is a second point: "12.345x." leaves
        // "12.34".
        QTest::keyClicks(amount, "12.345x.");
        QCOMPARE(amount->text(), QString("12.34"));
        amount->clear();
        // A leading "00" collapses to "0", and the next digit replaces that lone zero, giving "7"
        // rather than "07".
        QTest::keyClicks(amount, "00");
        QCOMPARE(amount->text(), QString("0"));
        QTest::keyClicks(amount, "7");
        QCOMPARE(amount->text(), QString("7"));
        amount->clear();
        // Input stops after seven digits although maxLength is 10, so this limit comes from the
        // key filter.
        QTest::keyClicks(amount, "123456789");
        QCOMPARE(amount->text(), QString("1234567"));
        // Return moves the focus away from the box.
        QTest::keyClick(amount, Qt::Key_Return);
        QVERIFY(!amount->hasFocus());

        auto* timeout = Find<QLineEdit>(form.get(), "edtPayTimeout");
        timeout->setFocus();
        // Cursor after "60" with no selection, so typed keys are appended.
        timeout->end(false);
        // Only digits survive: "1a-2" adds "12" to give "6012", and the backspace removes the 2,
        // leaving "601".
        QTest::keyClicks(timeout, "1a-2");
        QTest::keyClick(timeout, Qt::Key_Backspace);
        QCOMPARE(timeout->text(), QString("601"));
    }

    void logoLargerThan25x25IsRefused()
    {
        auto form = OpenOnQ7Page();
        const std::string big = scratch_->File("big.bmp");
        const std::string fits = scratch_->File("fits.bmp");
        // 26 by 25 is one pixel too wide; 25 by 25 is accepted, so the limit includes 25.
        WriteBitmap(big, 26, 25);
        WriteBitmap(fits, 25, 25);
        modals_->ChooseFile(QString::fromStdString(big));
        QTest::mouseClick(Find<QPushButton>(form.get(), "btnPayLogoPath0"), Qt::LeftButton);
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 5000));
        // The refusal names the chosen path, and the path box stays empty.
        QCOMPARE(modals_->Boxes().back().text, QString::fromUtf8("大于[25*25]的位图文件[%1]!").arg(QString::fromStdString(big)));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtPayLogoPath0")->text(), QString());
        modals_->ChooseFile(QString::fromStdString(fits));
        // A different logo slot, so the accepted file's path is checked in its own box.
        QTest::mouseClick(Find<QPushButton>(form.get(), "btnPayLogoPath2"), Qt::LeftButton);
        QVERIFY(WaitUntil([&] { return modals_->Idle(); }, 5000));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtPayLogoPath2")->text(), QString::fromStdString(fits));
    }

    void downloadFilesTheCertificateWhileTheWindowStaysResponsive()
    {
        // The device takes its time over the setting command.
        SimulatedTerminal terminal({"--q7", "--sn", "GUIQ7SN1", "--answer-delay", "1500", "--fault-cmd", "0xA5"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenOnQ7Page();
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        const fs::path certs = scratch_->Home() / "certs";
        fs::create_directories(certs);
        // The export path is given with a trailing slash, and the archive is expected inside that
        // folder.
        Find<QLineEdit>(form.get(), "edtPublicKeyExportPath")->setText(QString::fromStdString(certs.string() + "/"));
        Find<QCheckBox>(form.get(), "chkMerchantID")->setChecked(true);
        Find<QLineEdit>(form.get(), "edtMerchantID")->setText("M7788");
        Find<QCheckBox>(form.get(), "chkMerchantName0")->setChecked(true);
        Find<QLineEdit>(form.get(), "edtMerchantName0")->setText(QString::fromUtf8("测试商户"));

        auto* start = Find<QPushButton>(form.get(), "btnStartBatchDown");
        QTest::mouseClick(start, Qt::LeftButton);
        // While the device answers slowly, the start controls are locked and the window
        // keeps handling events: the worker's status line reaches the status bar before the
        // run ends.
        QVERIFY(!start->isEnabled());
        // The parameter group is locked together with the start button for the whole run.
        QVERIFY(!Find<QWidget>(form.get(), "grpUnionPay")->isEnabled());
        // A status text arriving while the device is still answering shows that the window handled
        // events during the run.
        QVERIFY(WaitUntil([&] { return StatusText(*form).contains(QString::fromUtf8("正在下载参数中")); }, 10000));
        QVERIFY(modals_->Boxes().empty());
        QVERIFY(!start->isEnabled());
        // The run ends with a message box; up to a minute is allowed for the slow device.
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 60000));
        const QString message = QString::fromUtf8("当前进度: [1/0], 当前状态: 下载成功，有导出公钥证书！");
        QCOMPARE(modals_->Boxes().back().text, message);
        // The final box and the status bar carry the same text, and the start button is enabled
        // again.
        QCOMPARE(StatusText(*form), message);
        QVERIFY(start->isEnabled());

        std::vector<fs::path> zips;
        for (const auto& entry : fs::directory_iterator(certs))
            zips.push_back(entry.path());
        // Exactly one file, a zip, is filed in the export folder.
        QCOMPARE(zips.size(), size_t(1));
        QCOMPARE(zips[0].extension().string(), std::string(".zip"));
        bool merchantSent = false;
        // The simulator logs each frame it received; one 0xA5 frame must carry both the merchant
        // ID and the merchant name typed above.
        for (const auto& frame : terminal.Process().Frames())
            if (frame["command"] == "0xA5" && frame["decoded"]["elements"].value("merchant-id", "") == "M7788" &&
                frame["decoded"]["elements"].value("union-merchant-t", "") == "测试商户")
                merchantSent = true;
        QVERIFY(merchantSent);
    }
};

} // namespace

QTEST_MAIN(Q7PageTest)
#include "q7_test.moc"
