// The application-key page against the application of a terminal played by the test on a
// pseudo-terminal registered as a serial port: hello, key request and confirmation go through
// the row, the server exchange is asked on the window's thread, the result lands in the log.
#include "guitestkit.h"

#include "appdata/appkeylog.h"
#include "commands/xmltext.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "link/portdiscovery.h"
#include "support/app_terminal.h"
#include "support/pty_pair.h"
#include "ui/appdata/appkeypage.h"

#include <QCheckBox>

#include <atomic>
#include <thread>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

using namespace guitest;

// Each test gets a fresh Scratch from init and drops it in cleanup, so settings and logs written
// by one test never reach the next; the page itself is built per test by OpenPage.
class AppKeyPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::mutex listLock_;
    // Operation codes the stub server was asked for, in call order; the key test expects exactly
    // 0005 then 0007, so any extra server call fails it.
    std::vector<std::string> operations_;
    // Starts true and is ANDed on every server call, so one call from another thread leaves it
    // false for the rest of the test.
    bool serverOnGuiThread_ = true;

    // The stub answers every operation with code 0000 and a SET holding PN-1, returns 1, and
    // records its thread and operation; the page is shown so its widgets run in the event loop.
    std::unique_ptr<AppKeyPage> OpenPage()
    {
        auto page = std::make_unique<AppKeyPage>(
            listLock_, [this](std::string& body, const std::string& operation, std::string&) {
                serverOnGuiThread_ = serverOnGuiThread_ && QThread::currentThread() == qApp->thread();
                operations_.push_back(operation);
                body = "<RESP_CODE>0000</RESP_CODE><POS>p</POS><SET><PN>PN-1</PN></SET>";
                return 1;
            });
        page->show();
        return page;
    }

    static QString Cell(QTreeWidget* tree, int column)
    {
        // Reads a column of the first row only; an empty tree gives an empty string, so a wait on
        // a status text keeps polling until the row appears.
        return tree->topLevelItemCount() > 0 ? tree->topLevelItem(0)->text(column) : QString();
    }

    // Sends a request on a worker thread while the window keeps running, and returns the answer.
    static std::string Exchange(AppTerminal& terminal, const std::string& request, int timeoutMs)
    {
        std::string answer;
        std::atomic<bool> done{false};
        // The terminal call blocks, so it runs on a worker while WaitUntil keeps events flowing;
        // the page can then answer on the window's thread during the exchange.
        std::thread worker([&] {
            answer = terminal.Exchange(request, timeoutMs);
            done = true;
        });
        // Allows two seconds beyond the terminal's own timeout; join follows either way, so the
        // worker never outlives the captured answer and done.
        WaitUntil([&] { return done.load(); }, timeoutMs + 2000);
        worker.join();
        return answer;
    }

private slots:
    void init() { scratch_ = std::make_unique<Scratch>(); }
    void cleanup() { scratch_.reset(); }

    void keyRequestGoesThroughTheRowAndIsLogged()
    {
        PtyPair pty;
        QVERIFY(pty.Ok());
        // Registers the pty's slave end under COM1, so the page's only port row is named COM1.
        WriteSettingText(kPortsSection, "COM1", pty.SlavePath());
        AppTerminal terminal(pty);
        auto page = OpenPage();
        auto* rows = Find<QTreeWidget>(page.get(), "lvPorts");
        Find<QPushButton>(page.get(), "btnDownloadKey")->click();
        QVERIFY(WaitUntil([&] { return Cell(rows, 1) == QString::fromUtf8("就绪"); }, 5000));
        QCOMPARE(Cell(rows, 0), QString("COM1"));

        // The hello (CMD 0) must come back with 0000 before the key request is sent.
        QCOMPARE(XmlGetValue(Exchange(terminal, "<CMD>0</CMD>", 3000), "RESP_CODE"), std::string("0000"));
        const std::string pos = "<POS><TERM_TYPE>S90</TERM_TYPE><SN>GSN1</SN><APP_ID>A1</APP_ID></POS>";
        const std::string answer = Exchange(terminal, "<CMD>1</CMD>" + pos, 3000);
        QCOMPARE(XmlGetValue(answer, "SET"), std::string("<PN>PN-1</PN>"));
        QVERIFY(WaitUntil([&] { return Cell(rows, 1) == QString::fromUtf8("下载成功"); }, 3000));
        QCOMPARE(Cell(rows, 4), QString("GSN1"));
        QCOMPARE(Cell(rows, 5), QString("PN-1"));
        QCOMPARE(Cell(rows, 6), QString("A1"));
        terminal.Send("<CMD>3</CMD>" + pos);
        QVERIFY(WaitUntil([&] { return Cell(rows, 1) == QString::fromUtf8("联机下载确认成功"); }, 3000));
        // Only the key request and the confirmation reach the server; the hello adds no operation.
        QCOMPARE(operations_, (std::vector<std::string>{"0005", "0007"}));
        QVERIFY(serverOnGuiThread_);

        // Both logs are named by the first eight characters of the compact local time stamp.
        const std::string date = FormatCompactTime(LocalNow()).substr(0, 8);
        QVERIFY(ReadFile(AppKeyResultLogPath(date)).find(", 成功, S90, GSN1, A1") != std::string::npos);
        QVERIFY(ReadFile(AppKeyLogPath("A1", date)).find("GSN1") != std::string::npos);

        // The same button that started the page now stops it.
        Find<QPushButton>(page.get(), "btnDownloadKey")->click();
        QVERIFY(WaitUntil([&] { return Cell(rows, 1) == QString::fromUtf8("停止") && !page->Running(); }, 3000));
    }

    void appIdTickedWithoutSelectionChangesNothing()
    {
        // One APPID entry whose value is "A1,Bank one"; the combo shows only the text after the
        // comma.
        WriteSettingText("APPID", "001", "A1,Bank one");
        auto page = OpenPage();
        auto* combo = Find<QComboBox>(page.get(), "cbbAPPID");
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->itemText(0), QString("Bank one"));
        Find<QCheckBox>(page.get(), "chkAppId")->setChecked(true);
        QVERIFY(combo->isEnabled());
        QSignalSpy information(page.get(), &AppKeyPage::informationRaised);
        // With the box ticked but no APPID chosen, the click raises exactly one information
        // message, starts nothing and adds no port row.
        Find<QPushButton>(page.get(), "btnDownloadKey")->click();
        QCOMPARE(information.count(), 1);
        QCOMPARE(information.at(0).at(0).toString(), QString::fromUtf8("APPID为空，请选择APPID"));
        QVERIFY(!page->Running());
        QCOMPARE(Find<QTreeWidget>(page.get(), "lvPorts")->topLevelItemCount(), 0);
    }
};

QTEST_MAIN(AppKeyPageTest)
#include "appkey_test.moc"
