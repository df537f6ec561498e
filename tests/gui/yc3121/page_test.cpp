// The YC3121 page against the simulated boot loader on pseudo-terminals registered as serial
// ports: one row programs its chip while the other row's chip fails, a port unplugged and
// plugged in again while the page runs, the rows following the ports while it is stopped, the
// image setting, the refusals at start, and the page lock in the main window.
#include "guitestkit.h"

#include "../../e2e/yc3121/sim_loader.h"
#include "common/settings.h"
#include "link/portdiscovery.h"
#include "ui/shell/mainform.h"
#include "ui/yc3121/yc3121downloaddlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

using namespace guitest;

namespace {

const QColor kLime(0, 255, 0);

// A valid image with an application of appLength bytes; a wrong length in the application
// information makes it invalid.
void WriteImage(const std::string& path, uint32_t appLength, uint32_t infoLength)
{
    std::vector<uint8_t> b = {0xAA, 0x01, 0x1D, 0x01, 0x00, 0x00};
    b.resize(b.size() + 285, 0x5A);
    b.insert(b.end(), {0xAA, 0x02, 0x10, 0x01, 0x00, 0x00});
    std::vector<uint8_t> info(272, 0);
    for (int i = 0; i < 4; ++i)
        info[8 + i] = static_cast<uint8_t>(infoLength >> (8 * i));
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), {0xAA, 0x03});
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(appLength >> (8 * i)));
    for (uint32_t i = 0; i < appLength; ++i)
        b.push_back(static_cast<uint8_t>(i % 251));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct ROW_TEXT {
    QString status;
    QString successes;
    bool lime = false;
    bool present = false;
};

ROW_TEXT RowOf(QTreeWidget* rows, const QString& port)
{
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = rows->topLevelItem(i);
        if (item->text(0) == port)
            return {item->text(1), item->text(2), item->background(1).color() == kLime &&
                                                      item->background(1).style() != Qt::NoBrush, true};
    }
    return {};
}

QString Chinese(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

class Yc3121PageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;

    // A loader whose pty is reached through a link registered as the port; the loader removes
    // the link when it ends, which unplugs the port.
    std::unique_ptr<SimLoader> Plug(const std::string& link, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--link", link});
        auto loader = std::make_unique<SimLoader>(args);
        return loader->Started() ? std::move(loader) : nullptr;
    }

private slots:
    void init() { scratch_ = std::make_unique<Scratch>(); }
    void cleanup() { scratch_.reset(); }

    void rowsProgramFailAndFollowPluggedPorts()
    {
        const std::string image = scratch_->File("chip.sig");
        WriteImage(image, 2500, 2500);
        WriteSettingText("SaveData", "YC3121BootImage", image);
        const std::string linkA = scratch_->File("loaderA");
        const std::string linkB = scratch_->File("loaderB");
        WriteSettingText(kPortsSection, "COM1", linkA);
        WriteSettingText(kPortsSection, "COM2", linkB);
        // The first loader serves one chip and goes away after a while (the port is unplugged);
        // the second one's chip reports a debug life cycle.
        auto loaderA = Plug(linkA, {"--chips", "1"});
        auto loaderB = Plug(linkB, {"--chips", "1", "--life", "Debug"});
        QVERIFY(loaderA && loaderB);

        TfrmYC3121DonloadDlg page;
        page.show();
        auto* rows = Find<QTreeWidget>(&page, "lvPorts");
        QCOMPARE(Find<QLineEdit>(&page, "edtImageFile")->text(), QString::fromStdString(image));
        QVERIFY(WaitUntil([&] { return rows->topLevelItemCount() == 2; }, 3000));
        QCOMPARE(RowOf(rows, "COM1").status, Chinese("停止"));
        QCOMPARE(RowOf(rows, "COM2").successes, QString("0"));

        QSignalSpy running(&page, &TfrmYC3121DonloadDlg::runningChanged);
        Find<QPushButton>(&page, "btnStart")->click();
        QVERIFY(page.Running());
        QCOMPARE(running.count(), 1);
        QVERIFY(!Find<QPushButton>(&page, "btnStart")->isEnabled());
        QVERIFY(!Find<QPushButton>(&page, "sbSelectBootImage")->isEnabled());
        QVERIFY(Find<QPushButton>(&page, "btnStop")->isEnabled());

        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM1").successes == "1"; }, 10000));
        QCOMPARE(RowOf(rows, "COM1").status, Chinese("下载成功"));
        QVERIFY(RowOf(rows, "COM1").lime);
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM2").status == Chinese("状态错误，下载失败"); }, 10000));
        QCOMPARE(RowOf(rows, "COM2").successes, QString("0"));
        QVERIFY(!RowOf(rows, "COM2").lime);
        QVERIFY(loaderA->WaitFor("chip 1: programmed", 3000));

        // Unplugged while running: the row stays and says so; plugged in again: a new worker
        // programs the next chip and the counter goes on.
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM1").status == Chinese("串口已拔出"); }, 10000));
        QVERIFY(!RowOf(rows, "COM1").lime);
        QCOMPARE(rows->topLevelItemCount(), 2);
        loaderA = Plug(linkA, {});
        QVERIFY(loaderA);
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM1").successes.toInt() >= 2; }, 10000));

        // A port that is new while running gets no row.
        const std::string linkC = scratch_->File("loaderC");
        WriteSettingText(kPortsSection, "COM3", linkC);
        auto loaderC = Plug(linkC, {});
        QVERIFY(loaderC);
        QTest::qWait(1500);
        QVERIFY(!RowOf(rows, "COM3").present);

        // Stop: the rows are rebuilt from the ports present now (COM2's loader has gone).
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM2").status == Chinese("串口已拔出"); }, 10000));
        Find<QPushButton>(&page, "btnStop")->click();
        QVERIFY(!page.Running());
        QCOMPARE(running.count(), 2);
        QCOMPARE(running.at(1).at(0).toBool(), false);
        QVERIFY(Find<QPushButton>(&page, "btnStart")->isEnabled());
        QVERIFY(WaitUntil([&] { return !RowOf(rows, "COM2").present; }, 3000));
        QCOMPARE(rows->topLevelItemCount(), 2);
        QCOMPARE(RowOf(rows, "COM1").status, Chinese("停止"));
        QCOMPARE(RowOf(rows, "COM1").successes, QString("0"));
        QVERIFY(RowOf(rows, "COM3").present);

        // Stopped: rows follow unplugged and plugged ports.
        loaderC.reset();
        QVERIFY(WaitUntil([&] { return !RowOf(rows, "COM3").present; }, 5000));
        loaderB = Plug(linkB, {});
        QVERIFY(loaderB);
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM2").present; }, 5000));
        QCOMPARE(RowOf(rows, "COM2").status, Chinese("停止"));
    }

    void startRefusesBadImageAndMissingPorts()
    {
        ModalDriver driver;
        const std::string bad = scratch_->File("bad.sig");
        WriteImage(bad, 2500, 2499);
        const std::string good = scratch_->File("good.sig");
        WriteImage(good, 100, 100);
        TfrmYC3121DonloadDlg page;
        page.show();
        auto* start = Find<QPushButton>(&page, "btnStart");

        driver.ChooseFile(QString::fromStdString(bad));
        Find<QPushButton>(&page, "sbSelectBootImage")->click();
        QVERIFY(WaitUntil([&] { return driver.Idle(); }, 3000));
        QCOMPARE(ReadSettingText("SaveData", "YC3121BootImage", ""), bad);
        start->click();
        QVERIFY(driver.Saw(Chinese("加载镜像文件失败.")));
        QVERIFY(!page.Running());

        driver.ChooseFile(QString::fromStdString(good));
        Find<QPushButton>(&page, "sbSelectBootImage")->click();
        QVERIFY(WaitUntil([&] { return driver.Idle(); }, 3000));
        start->click();
        QVERIFY(driver.Saw(Chinese("未识别到串口，请先插入串口线后再重试")));
        QVERIFY(!page.Running());
        QVERIFY(start->isEnabled());
    }

    void runningPageHoldsThePageControl()
    {
        const std::string image = scratch_->File("chip.sig");
        WriteImage(image, 100, 100);
        WriteSettingText("SaveData", "YC3121BootImage", image);
        const std::string link = scratch_->File("loader");
        WriteSettingText(kPortsSection, "COM1", link);
        auto loader = Plug(link, {});
        QVERIFY(loader);

        TfrmMainForm form;
        QTabWidget* pages = form.Pages();
        QWidget* sheet = pages->findChild<QWidget*>("tabYC3121");
        auto* page = sheet->findChild<TfrmYC3121DonloadDlg*>();
        QVERIFY(page);
        auto* rows = Find<QTreeWidget>(page, "lvPorts");
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM1").present; }, 3000));
        pages->setCurrentWidget(sheet);
        Find<QPushButton>(page, "btnStart")->click();
        QVERIFY(page->Running());
        pages->setCurrentIndex(0);
        QCOMPARE(pages->currentWidget(), sheet);
        QVERIFY(WaitUntil([&] { return RowOf(rows, "COM1").successes.toInt() >= 1; }, 10000));
        Find<QPushButton>(page, "btnStop")->click();
        pages->setCurrentIndex(0);
        QCOMPARE(pages->currentIndex(), 0);
    }
};

QTEST_MAIN(Yc3121PageTest)
#include "page_test.moc"
