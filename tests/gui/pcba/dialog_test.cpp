// The PCBA page against simulated boards (pcbasim) on pseudo-terminals registered as serial
// ports and the MES test server: a board that passes and is reported, one that fails, one
// without a process number, two questions open at once and answered in their boxes, a stop
// while a box is open, the refusals at start, and the settings read at creation and written
// when the page closes.
#include "guitestkit.h"

#include "board_process.h"
#include "common/settings.h"
#include "link/portdiscovery.h"
#include "mes_server.h"
#include "ui/pcba/pcbatestdlg.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using namespace guitest;

namespace {

// The texts of one row of the page's list as RowOf reads them, with the background of the
// description column standing for the row's result.
struct ROW_TEXT {
    QString status;
    QString processNo;
    QString description;
    QColor colour;   // invalid: the window colour
};

// Scans the top-level items for the one whose first column is the port, then reads columns 1 to 3
// and column 3's brush; a brush of Qt::NoBrush gives an invalid QColor. A port without a row gives
// a default ROW_TEXT with empty texts and an invalid colour, so a wait that compares the colour
// just keeps polling until the row appears.
ROW_TEXT RowOf(QTreeWidget* rows, const QString& port)
{
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = rows->topLevelItem(i);
        if (item->text(0) != port)
            continue;
        const QBrush brush = item->background(3);
        return {item->text(1), item->text(2), item->text(3),
                brush.style() == Qt::NoBrush ? QColor() : brush.color()};
    }
    return {};
}

// Makes the page's UTF-8 literals into QStrings explicitly, so every comparison with a button,
// title or status text goes through the same conversion.
QString Chinese(const char* text)
{
    return QString::fromUtf8(text);
}

// The question boxes open on the page, visible ones only.
QList<QMessageBox*> OpenBoxes(QWidget* page)
{
    QList<QMessageBox*> open;
    // Boxes are found by the object name "PcbaQuestionBox"; hidden ones are dropped, so a box that
    // is closed but still a child of the page does not count toward the number expected.
    for (QMessageBox* box : page->findChildren<QMessageBox*>("PcbaQuestionBox"))
        if (box->isVisible())
            open << box;
    return open;
}

// Picks the open box whose "port" property equals the port; nullptr when that port has no open
// box, which the test checks before clicking either box.
QMessageBox* BoxOf(QWidget* page, const QString& port)
{
    for (QMessageBox* box : OpenBoxes(page))
        if (box->property("port").toString() == port)
            return box;
    return nullptr;
}

// A board on a pty registered as the next "COMn"; answers wait up to 30 s for the operator.
struct Board {
    std::unique_ptr<BoardProcess> process;
    // Stays empty when the board process did not start, which each test checks before creating the
    // page.
    QString port;
};

// Each script line becomes its own "--line" argument after the reply timeout, e.g. {"handshake:",
// "success:ok"} gives --reply-timeout 30000 --line handshake: --line success:ok. The lines are
// taken by value so they can be moved into the argument list.
Board StartBoard(std::vector<std::string> lines)
{
    std::vector<std::string> args{"--reply-timeout", "30000"};
    for (std::string& line : lines) {
        args.push_back("--line");
        args.push_back(std::move(line));
    }
    Board board;
    board.process = std::make_unique<BoardProcess>(args);
    if (board.process->Started())
        board.port = QString::fromStdString(PortAlias(board.process->Path()));
    return board;
}

} // namespace

// init gives every test slot a fresh Scratch and cleanup drops it, so the settings written by one
// test do not reach the next; the third test depends on this when it finds PCBA/ITEMS unset.
class PcbaDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;

private slots:
    void init() { scratch_ = std::make_unique<Scratch>(); }
    void cleanup() { scratch_.reset(); }

    void boardsPassFailAndAskTheOperator()
    {
        // The tool's and the server's keys beside the settings, and the server on loopback.
        const MesTestKeys& keys = TestKeys();
        // Without the tool's private key, the upload cannot be signed, so the test stops here
        // instead of failing later on an empty upload list.
        QVERIFY(!keys.toolPrivate.empty());
        fs::create_directories(scratch_->Home() / "rsa_public");
        fs::create_directories(scratch_->Home() / "rsa_private");
        // Both key file names carry "F01", the same factory code that is written to MES/Factory
        // below.
        fs::copy_file(keys.serverPublic, scratch_->Home() / "rsa_public/rsa_public_F01.pkcs8");
        fs::copy_file(keys.toolPrivate, scratch_->Home() / "rsa_private/rsa_private_F01.pem");
        // The server's port is only known once it has started, so the MES settings are written
        // after it.
        MesServerProcess server({});
        QVERIFY2(server.Started(), server.Error().c_str());
        WriteSettingText("MES", "Factory", "F01");
        WriteSettingText("MES", "Address", "127.0.0.1");
        WriteSettingInt("MES", "Port", static_cast<int>(server.Port()));
        // The trailing comma is part of the stored list; the page ticks battery and printer from
        // it at creation, as the checks after show() confirm.
        WriteSettingText("PCBA", "ITEMS", "battery,printer,");
        WriteSettingInt("PCBA", "WriteDB", 1);

        // This board sends a process number, asks for the items (answered with the ITEMS list,
        // counted below), asks a question, then reports success.
        Board pass = StartBoard({"handshake:", "prod_num:A123", "req:", "qstn:Did it beep?", "success:all passed"});
        Board fail = StartBoard({"handshake:", "prod_num:B7", "qstn:Screen ok?", "fail:lcd broken"});
        // Without a prod_num line this board passes but cannot be reported, which turns its row
        // red with a Write DB error.
        Board unnamed = StartBoard({"handshake:", "success:ok"});
        QVERIFY(!pass.port.isEmpty() && !fail.port.isEmpty() && !unnamed.port.isEmpty());

        // The page is created only after the settings are written, because it reads them once at
        // creation.
        TfrmPCBATestDlg page;
        page.show();
        auto* rows = Find<QTreeWidget>(&page, "lvDatas");
        QVERIFY(Find<QCheckBox>(&page, "chkBattery")->isChecked());
        QVERIFY(Find<QCheckBox>(&page, "chkPrinter")->isChecked());
        QVERIFY(!Find<QCheckBox>(&page, "chkLcd")->isChecked());
        QVERIFY(Find<QCheckBox>(&page, "chkWriteDB")->isChecked());
        // One row per registered port, so three rows mean all three boards were found.
        QVERIFY(WaitUntil([&] { return rows->topLevelItemCount() == 3; }, 3000));

        // The spy is attached before the first click, so both the start and the stop are counted
        // (2 at the end).
        QSignalSpy running(&page, &TfrmPCBATestDlg::runningChanged);
        auto* start = Find<QPushButton>(&page, "btnStart");
        QCOMPARE(start->text(), Chinese("开始下载"));
        start->click();
        QVERIFY(page.Running());
        QCOMPARE(start->text(), Chinese("结束下载"));
        // While running, the items, the WriteDB tick and the port filter are locked.
        QVERIFY(!Find<QWidget>(&page, "grpItems")->isEnabled());
        QVERIFY(!Find<QWidget>(&page, "chkWriteDB")->isEnabled());
        QVERIFY(!Find<QWidget>(&page, "cbbComFilterCom")->isEnabled());

        // Both boards ask at once: both boxes are open together, each answered on its own.
        QVERIFY(WaitUntil([&] { return OpenBoxes(&page).size() == 2; }, 15000));
        QMessageBox* passBox = BoxOf(&page, pass.port);
        QMessageBox* failBox = BoxOf(&page, fail.port);
        QVERIFY(passBox && failBox);
        // The title is "port : process number", e.g. "COMn : A123" for the passing board.
        QCOMPARE(passBox->windowTitle(), pass.port + " : A123");
        QCOMPARE(passBox->text(), QString("Did it beep?"));
        QCOMPARE(passBox->button(QMessageBox::Yes)->text(), Chinese("通过(&1)"));
        QCOMPARE(passBox->button(QMessageBox::No)->text(), Chinese("错误(&2)"));
        QCOMPARE(passBox->button(QMessageBox::Cancel)->text(), Chinese("重试(&3)"));
        // No is the default, so pressing Enter in a box fails the board instead of passing it.
        QCOMPARE(passBox->defaultButton(), passBox->button(QMessageBox::No));
        // The boxes are answered in the opposite order to how they are looked up, to show that
        // each answer reaches only its own board.
        failBox->button(QMessageBox::No)->click();
        passBox->button(QMessageBox::Yes)->click();

        // Lime marks the reported pass, yellow the board's own failure, red the unnamed board
        // whose report could not be written.
        const QColor lime(0, 255, 0), yellow(255, 255, 0), red(255, 0, 0);
        QVERIFY(WaitUntil([&] { return RowOf(rows, pass.port).colour == lime; }, 15000));
        QCOMPARE(RowOf(rows, pass.port).status, Chinese("结果"));
        QCOMPARE(RowOf(rows, pass.port).description, QString("all passed"));
        QCOMPARE(RowOf(rows, pass.port).processNo, QString("A123"));
        QVERIFY(WaitUntil([&] { return RowOf(rows, fail.port).colour == yellow; }, 15000));
        QCOMPARE(RowOf(rows, fail.port).description, QString("lcd broken"));
        QVERIFY(WaitUntil([&] { return RowOf(rows, unnamed.port).colour == red; }, 15000));
        QCOMPARE(RowOf(rows, unnamed.port).status, QString("Write DB"));
        QCOMPARE(RowOf(rows, unnamed.port).description, QString("ProcessNo is empty."));
        // Yes reaches the board as "qstn:PASS" and No as "qstn:ERROR", each exactly once.
        QCOMPARE(pass.process->Count("recv qstn:PASS"), size_t(1));
        QCOMPARE(fail.process->Count("recv qstn:ERROR"), size_t(1));
        // The req line is answered with the stored item list as it stands, trailing comma
        // included.
        QCOMPARE(pass.process->Count("recv req:battery,printer,"), size_t(1));

        // Only the named board that passed was reported.
        std::vector<std::string> uploaded;
        // Each request holds its path and its body as a JSON string, which is parsed to read
        // data[0].processNo.
        for (const auto& request : server.Requests()) {
            if (request["path"] == "/platform/mes/uploadPCBA")
                uploaded.push_back(nlohmann::json::parse(request["body"].get<std::string>())["data"][0]["processNo"]);
        }
        // Only A123 appears: the failing board and the board without a number produced no upload.
        QCOMPARE(uploaded, std::vector<std::string>{"A123"});

        // A selected row's description goes to the status line.
        QSignalSpy status(&page, &TfrmPCBATestDlg::statusMessage);
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (rows->topLevelItem(i)->text(0) == fail.port)
                Select(rows, rows->topLevelItem(i));
        QVERIFY(status.count() >= 1);
        QCOMPARE(status.last().at(0).toString(), QString("lcd broken"));

        // A second click on the same button stops the run.
        start->click();
        QVERIFY(!page.Running());
        QCOMPARE(running.count(), 2);
        QCOMPARE(start->text(), Chinese("开始下载"));
        QVERIFY(Find<QWidget>(&page, "grpItems")->isEnabled());
        // The rows change to the stop status after the stop, so this is waited for rather than
        // read at once.
        QVERIFY(WaitUntil([&] { return RowOf(rows, pass.port).status == Chinese("停止"); }, 3000));
    }

    // Settings are fresh here, so no item is ticked at creation; chkLed is ticked so that start is
    // not refused.
    void stopLetsOpenQuestionsGo()
    {
        Board board = StartBoard({"handshake:", "qstn:Is the LED on?", "success:done"});
        QVERIFY(!board.port.isEmpty());
        TfrmPCBATestDlg page;
        page.show();
        // Ticking an item before the row appears is allowed; start is only clicked once the row is
        // listed.
        Find<QCheckBox>(&page, "chkLed")->setChecked(true);
        QVERIFY(WaitUntil([&] { return Find<QTreeWidget>(&page, "lvDatas")->topLevelItemCount() == 1; }, 3000));
        Find<QPushButton>(&page, "btnStart")->click();
        QVERIFY(WaitUntil([&] { return OpenBoxes(&page).size() == 1; }, 15000));
        // The board waits up to 30 s for an answer, so a stop that returns within 5 s does not
        // wait on the open box.
        QElapsedTimer stopping;
        stopping.start();
        Find<QPushButton>(&page, "btnStart")->click();
        QVERIFY(!page.Running());
        QVERIFY(stopping.elapsed() < 5000);
        QVERIFY(WaitUntil([&] { return OpenBoxes(&page).isEmpty(); }, 3000));
        // The box was closed by the stop, not answered: the board got no verdict.
        QTest::qWait(300);
        // rfind(prefix, 0) == 0 is a prefix test: no event in the transcript may start with "recv
        // qstn:".
        for (const std::string& event : board.process->Transcript())
            QVERIFY2(event.rfind("recv qstn:", 0) != 0, event.c_str());
        QVERIFY(board.process->Count("recv handshake:OK") == 1);
    }

    void startRefusalsFilterAndSettingsWrittenOnClose()
    {
        // The driver is created before the page so that it records every message box the page
        // opens.
        ModalDriver driver;
        Board first = StartBoard({"handshake:"});
        Board second = StartBoard({"handshake:"});
        QVERIFY(!first.port.isEmpty() && !second.port.isEmpty());
        {
            TfrmPCBATestDlg page;
            page.show();
            auto* rows = Find<QTreeWidget>(&page, "lvDatas");
            QVERIFY(WaitUntil([&] { return rows->topLevelItemCount() == 2; }, 3000));
            // No item is ticked in a fresh scratch, so start is refused with a box and the page
            // does not run.
            Find<QPushButton>(&page, "btnStart")->click();
            QVERIFY(driver.Saw(Chinese("请选择测试项")));
            QVERIFY(!page.Running());

            // No MES settings: the tick is refused with the client's reason.
            driver.Clear();
            // This scratch has no MES settings, so the tick is undone and one box with a non-empty
            // reason is shown.
            Find<QCheckBox>(&page, "chkWriteDB")->click();
            QCOMPARE(driver.Boxes().size(), size_t(1));
            QVERIFY(!driver.Boxes()[0].text.isEmpty());
            QVERIFY(!Find<QCheckBox>(&page, "chkWriteDB")->isChecked());

            // The first click ticks every item, chkSim2 included, and the second clears them all
            // before three are ticked one by one.
            Find<QCheckBox>(&page, "chkAll")->click();
            QVERIFY(Find<QCheckBox>(&page, "chkSim2")->isChecked());
            Find<QCheckBox>(&page, "chkAll")->click();
            Find<QCheckBox>(&page, "chkLcd")->setChecked(true);
            Find<QCheckBox>(&page, "chkBattery")->setChecked(true);
            // Ticked as lcd, battery, backlight, but saved below as "battery,lcd,kbd_backlight,":
            // the stored order follows the page, not the clicks.
            Find<QCheckBox>(&page, "chkBacklight")->setChecked(true);

            // The filter: a device description no port has leaves no row; a friendly name
            // chosen from the list filters on its description, which both ptys share.
            auto* filter = Find<QComboBox>(&page, "cbbComFilterCom");
            // Editing the text alone does not filter; the row count only changes once chkFilterCom
            // is ticked.
            filter->setEditText("FT232R USB UART (COM9)");
            QCOMPARE(rows->topLevelItemCount(), 2);
            Find<QCheckBox>(&page, "chkFilterCom")->setChecked(true);
            QVERIFY(WaitUntil([&] { return rows->topLevelItemCount() == 0; }, 3000));
            // List entries read "Pseudo terminal (COMn)"; choosing the second board's entry
            // filters on "Pseudo terminal", which both ptys share, so both rows return.
            const int listed = filter->findText("Pseudo terminal (" + second.port + ")");
            QVERIFY(listed >= 0);
            filter->setCurrentIndex(listed);
            QVERIFY(WaitUntil([&] { return rows->topLevelItemCount() == 2; }, 3000));
            filter->setEditText("*");
            // Nothing is written while the page is open; "unset" proves the ITEMS key is still
            // absent.
            QCOMPARE(ReadSettingText("PCBA", "ITEMS", "unset"), std::string("unset"));
        }
        // The page was destroyed at the end of the block, which is when the items, WriteDB and
        // filter are written.
        QCOMPARE(ReadSettingText("PCBA", "ITEMS", ""), std::string("battery,lcd,kbd_backlight,"));
        // The refused tick leaves WriteDB stored as 0.
        QCOMPARE(ReadSettingInt("PCBA", "WriteDB", -1), 0);
        QCOMPARE(ReadSettingText("PCBA", "ComFilter", ""), std::string("*"));

        // The main window carries the page on its sheet.
        TfrmMainForm form;
        // The sheet named "tsPCBATest" on the main form's pages must contain a TfrmPCBATestDlg.
        QWidget* sheet = form.Pages()->findChild<QWidget*>("tsPCBATest");
        QVERIFY(sheet && sheet->findChild<TfrmPCBATestDlg*>());
    }
};

QTEST_MAIN(PcbaDialogTest)
#include "dialog_test.moc"
