// The page "USB下载" against the simulated device library (loaded with dlopen by the page, as
// any device library): rows follow the devices of the device folder, a row downloads when its
// button is pressed, the automatic mode waits for StartDownNum devices, and the card's rights
// decide the MPU erase and images with an MPU block.
#include "guitestkit.h"

#include "auth/cardinfo.h"
#include "support/test_paths.h"
#include "ui/auth/cardwindow.h"
#include "ui/boot/batchbootitem.h"
#include "ui/boot/usbbootpage.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstring>

using namespace guitest;

namespace {

// Builds a 1500-byte image whose byte i is i*5 modulo 256 (byte 52 would be 260 % 256 = 4). "BOOT"
// overwrites bytes 260 to 263, and a 32-byte block follows. With mpu, 4096 bytes of 0x3C are
// added, for 5628 bytes instead of 1532.
std::string BootImageBytes(bool mpu)
{
    std::string image(1500, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 5);
    std::memcpy(image.data() + 260, "BOOT", 4);
    std::string config(32, '\0');
    std::memcpy(config.data(), "4194304", 7);
    // The 23 bytes fill offsets 8 to 30 of the block, and byte 31 stays zero.
    std::memcpy(config.data() + 8, ":CUNI360S-BIN-CONF-INFO", 23);
    image += config;
    if (mpu)
        image += std::string(4096, '\x3C');
    return image;
}

// %1 is filled with the full path of the device file.
const QString kReady = QString::fromUtf8("设备[%1]就绪");
const QString kSuccess = QString::fromUtf8("下载成功，请插入下一个机器");

} // namespace

class UsbBootPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::string devices_;

    // Device files are made in the folder that BOOTSIM_STATE names, so writing or removing one
    // adds or removes a device.
    std::string Device(const std::string& name) const { return devices_ + "/" + name; }

    // The main window with the page shown; settings as given on top of library and folder.
    std::unique_ptr<TfrmMainForm> OpenPage(const std::string& usbSettings = "")
    {
        // The settings file is written before the window is built, so the page reads them when it
        // starts. Extra settings are appended inside the [USB] section and must end with a
        // newline.
        WriteFile((scratch_->Home() / "tdtool.ini").string(),
                  "[USB]\nLibrary=" + std::string(BOOTSIM_PATH) + "\nDeviceDir=" + devices_ + "\n" + usbSettings);
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QTabWidget* pages = form->Pages();
        QWidget* sheet = Find<QWidget>(form.get(), "tabBootDev");
        pages->setTabVisible(pages->indexOf(sheet), true);
        pages->setCurrentWidget(sheet);
        // The card is set by the tests themselves.
        form->Card()->StopPolling();
        return form;
    }

    // Looked up by object name. The result is null if no such page exists, which the callers
    // check.
    static UsbBootPage* Page(TfrmMainForm& form) { return form.findChild<UsbBootPage*>("UsbBootPage"); }

    static QString RowText(UsbBootPage* page, const std::string& device)
    {
        TfraBatchBoot_Item* item = page->Item(device);
        // An empty string when the device has no row, so WaitForText keeps waiting until the row
        // appears.
        return item ? item->findChild<QLabel*>("lblBootProgress")->text() : QString();
    }

    static bool WaitForText(UsbBootPage* page, const std::string& device, const QString& text, int ms = 10000)
    {
        return WaitUntil([&] { return RowText(page, device) == text; }, ms);
    }

    void SetCardRights(TfrmMainForm& form, std::initializer_list<int> rights)
    {
        // The card data is changed under the card's own lock. Apply runs after the block has
        // released it.
        AuthCard& card = form.Card()->Card();
        {
            std::lock_guard<std::recursive_mutex> lock(card.Lock());
            ResetCardInfo(card.info);
            // An empty list marks the card as absent with kind kCardNone, which stands for
            // removing the card. Otherwise each listed right is set to 1 on a production card.
            card.inUse = rights.size() > 0;
            card.info.kind = card.inUse ? kCardV2Production : kCardNone;
            for (int right : rights)
                card.info.rights[right] = 1;
        }
        form.Card()->Apply();
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        devices_ = scratch_->File("devices");
        fs::create_directories(devices_);
        // Two 256-byte key files in the home folder, filled with 'a' and 'b'.
        WriteFile((scratch_->Home() / "usbboot_key1.bin").string(), std::string(256, 'a'));
        WriteFile((scratch_->Home() / "usbboot_key2.bin").string(), std::string(256, 'b'));
        WriteFile(scratch_->File("boot.bin"), BootImageBytes(false));
        WriteFile(scratch_->File("mpu.bin"), BootImageBytes(true));
        // Gives the simulated library its step time and the device folder. Unset in cleanup so it
        // does not carry into the next test.
        qputenv("BOOTSIM_STATE", QByteArray("step_ms=5;dir=") + devices_.c_str());
    }

    void cleanup()
    {
        modals_.reset();
        scratch_.reset();
        qunsetenv("BOOTSIM_STATE");
    }

    void rowsFollowTheDevicesAndDownloadOnTheirButton()
    {
        WriteFile(Device("dev1"), "");
        // With AllowReDownBoot=1 in the settings, the re-download box comes up ticked and cannot
        // be changed.
        auto form = OpenPage("AllowReDownBoot=1\n");
        UsbBootPage* page = Page(*form);
        QVERIFY(page);
        // The library lists the device present at start-up.
        QCOMPARE(page->ItemCount(), 1);
        QVERIFY(WaitForText(page, Device("dev1"), kReady.arg(QString::fromStdString(Device("dev1")))));
        auto* allow = Find<QCheckBox>(form.get(), "chkAllowReDown");
        QVERIFY(allow->isChecked());
        QVERIFY(!allow->isEnabled());

        QVERIFY(page->OpenImage(QString::fromStdString(scratch_->File("boot.bin"))));
        QCOMPARE(StatusText(*form), QString::fromUtf8("有BOOT程序"));
        QCOMPARE(Find<QLineEdit>(form.get(), "edtBootPath")->text(), QString::fromStdString(scratch_->File("boot.bin")));

        // A device arrives; its first verify fails, the second attempt succeeds.
        WriteFile(Device("dev2"), "verify_failures=1\n");
        QVERIFY(WaitUntil([&] { return page->ItemCount() == 2; }, 5000));
        TfraBatchBoot_Item* item = page->Item(Device("dev2"));
        // The number is 2 because dev1 already holds row 1.
        QCOMPARE(item->findChild<QLabel*>("lblNo")->text(), QString("2"));
        QVERIFY(item->objectName().startsWith("fraBatchBoot_Item_"));
        QTest::mouseClick(item->findChild<QPushButton*>("btnStart"), Qt::LeftButton);
        QVERIFY2(WaitForText(page, Device("dev2"), kSuccess), qPrintable(RowText(page, Device("dev2"))));
        // A successful row shows a cyan background.
        QCOMPARE(item->findChild<QLabel*>("lblBootProgress")->palette().color(QPalette::Window), QColor(0, 255, 255));
        QVERIFY(item->findChild<QPushButton*>("btnStart")->isEnabled());
        // No card is set in this test, so the MPU erase button stays disabled.
        QVERIFY(!item->findChild<QPushButton*>("btnEraseMpu")->isEnabled());

        // The first device goes away: its row leaves and the other moves up as number 1.
        fs::remove(Device("dev1"));
        QVERIFY(WaitUntil([&] { return page->ItemCount() == 1; }, 5000));
        QCOMPARE(page->Item(Device("dev2"))->findChild<QLabel*>("lblNo")->text(), QString("1"));
    }

    void automaticModeStartsAllRowsOnceStartDownNumDevicesArePresent()
    {
        // Automatic mode starts only when 3 devices are present.
        auto form = OpenPage("StartDownNum=3\n");
        UsbBootPage* page = Page(*form);
        auto* start = Find<QPushButton>(form.get(), "btnBootStart");
        // Without an image the mode does not start.
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(modals_->Saw(QString::fromUtf8("请选择bin文件路径！")));
        QVERIFY(page->OpenImage(QString::fromStdString(scratch_->File("boot.bin"))));
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(start->text(), QString::fromUtf8("结束下载"));
        QVERIFY(!Find<QPushButton>(form.get(), "btnBootOpen")->isEnabled());
        QCOMPARE(StatusText(*form), QString::fromUtf8("本系统不保存USB设备注册表记录，无需清除注册表."));

        WriteFile(Device("a"), "");
        WriteFile(Device("b"), "");
        QVERIFY(WaitUntil([&] { return page->ItemCount() == 2; }, 5000));
        // With only two of three devices present, both rows must still show ready after 1.5 s, so
        // nothing has started.
        QTest::qWait(1500);
        QCOMPARE(RowText(page, Device("a")), kReady.arg(QString::fromStdString(Device("a"))));
        QCOMPARE(RowText(page, Device("b")), kReady.arg(QString::fromStdString(Device("b"))));

        // The third device reaches StartDownNum, and all three rows then download.
        WriteFile(Device("c"), "");
        for (const char* name : {"a", "b", "c"})
            QVERIFY2(WaitForText(page, Device(name), kSuccess), qPrintable(RowText(page, Device(name))));

        // A second click ends the mode, restores the caption and enables the open button again.
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(start->text(), QString::fromUtf8("开始下载"));
        QVERIFY(Find<QPushButton>(form.get(), "btnBootOpen")->isEnabled());
    }

    void cardRightsDecideMpuEraseAndMpuImages()
    {
        WriteFile(Device("m"), "");
        auto form = OpenPage();
        UsbBootPage* page = Page(*form);
        QVERIFY(WaitUntil([&] { return page->ItemCount() == 1; }, 5000));
        QVERIFY(page->OpenImage(QString::fromStdString(scratch_->File("mpu.bin"))));
        QCOMPARE(StatusText(*form), QString::fromUtf8("有BOOT程序, 有MPU文件"));
        auto* start = Find<QPushButton>(form.get(), "btnBootStart");
        // Without card rights, starting with an image that has an MPU block is refused with a
        // message box, and the mode does not start.
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(modals_->Saw(QString::fromUtf8("没有下载MPU文件的权限，请插卡后重试")));
        QCOMPARE(start->text(), QString::fromUtf8("开始下载"));

        TfraBatchBoot_Item* item = page->Item(Device("m"));
        auto* erase = item->findChild<QPushButton*>("btnEraseMpu");
        QVERIFY(!erase->isEnabled());
        // These two rights enable the MPU erase, which the page's station reflects at once.
        SetCardRights(*form, {kRightFirmwareId, kRightEraseMpu});
        QVERIFY(page->Station().Rights().mpuErase);
        QVERIFY(erase->isEnabled());
        QTest::mouseClick(erase, Qt::LeftButton);
        QVERIFY(WaitForText(page, Device("m"), QString::fromUtf8("擦除MPU成功，重启机器后生效")));
        QTest::mouseClick(item->findChild<QPushButton*>("btnStart"), Qt::LeftButton);
        QVERIFY2(WaitForText(page, Device("m"), kSuccess), qPrintable(RowText(page, Device("m"))));

        // The card goes: no erase, and the MPU image is refused on the row.
        SetCardRights(*form, {});
        QVERIFY(!erase->isEnabled());
        QTest::mouseClick(item->findChild<QPushButton*>("btnStart"), Qt::LeftButton);
        QVERIFY(WaitForText(page, Device("m"), QString::fromUtf8("没有下载MPU文件的权限，请插卡后重试")));
        // A refused row shows a red background.
        QCOMPARE(item->findChild<QLabel*>("lblBootProgress")->palette().color(QPalette::Window), QColor(Qt::red));
    }

    void deviceWithMpuInEffectInMasterModeIsRefused()
    {
        // The device file's settings make the simulated device report mpu=1 and mode=1. The row's
        // start is then refused with this error text.
        WriteFile(Device("locked"), "mpu=1\nmode=1\n");
        auto form = OpenPage();
        UsbBootPage* page = Page(*form);
        QVERIFY(page->OpenImage(QString::fromStdString(scratch_->File("boot.bin"))));
        QVERIFY(WaitUntil([&] { return page->ItemCount() == 1; }, 5000));
        QTest::mouseClick(page->Item(Device("locked"))->findChild<QPushButton*>("btnStart"), Qt::LeftButton);
        QVERIFY(WaitForText(page, Device("locked"),
                            QString::fromUtf8("操作失败[MPU已生效，当前是Master模式，禁止下载BOOT程序]:0X00000000")));
    }
};

QTEST_MAIN(UsbBootPageTest)
#include "usbboot_test.moc"
