// The application-key page inside the main window with a real authorisation card: the
// second-generation virtual card (through pcscd and the vpcd reader) is read by the window's
// card poll, its key right enables the page, the terminal's key request and confirmation go to
// the TLS test server through the card's exchange on the window's thread, and taking the card
// out stops the running download.
#include "guitestkit.h"

#include "appdata/appkeylog.h"
#include "authrig.h"
#include "commands/xmltext.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "link/portdiscovery.h"
#include "support/app_terminal.h"
#include "support/pcsc_rig.h"
#include "support/pty_pair.h"
#include "ui/shell/mainform.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <fstream>
#include <thread>

using namespace guitest;

namespace {

const std::string kPos = "<POS><TERM_TYPE>S90</TERM_TYPE><SN>GSN7</SN><TERM_ID>TID-7</TERM_ID>"
                         "<APP_ID>BANK1</APP_ID></POS>";

bool Enabled(QWidget* root, const char* name)
{
    auto* control = Find<QWidget>(root, name);
    return control && control->isEnabled();
}

// The key page's port list (other pages have lists of that name too).
QString RowStatus(QWidget* page)
{
    auto* rows = Find<QTreeWidget>(page, "lvPorts");
    return rows->topLevelItemCount() > 0 ? rows->topLevelItem(0)->text(1) : QString();
}

// A request sent on a worker thread while the window keeps running; the answer.
std::string Exchange(AppTerminal& terminal, const std::string& request, int timeoutMs)
{
    std::string answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = terminal.Exchange(request, timeoutMs);
        done = true;
    });
    WaitUntil([&] { return done.load(); }, timeoutMs + 2000);
    worker.join();
    return answer;
}

std::vector<std::string> KeyCommands(const AuthServers& servers)
{
    std::vector<std::string> commands;
    for (const std::string& line : servers.Log()) {
        const size_t at = line.find("\"command\": \"");
        const std::string command = at == std::string::npos ? "" : line.substr(at + 12, 4);
        if (command == "0005" || command == "0007")
            commands.push_back(command);
    }
    return commands;
}

size_t LineCount(const std::string& path)
{
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

} // namespace

class AppKeyWindowTest : public QObject {
    Q_OBJECT

private slots:
    void keyDownloadWithTheCardAndStopOnRemoval()
    {
        Scratch scratch;
        ModalDriver modals;
        PcscRig rig;
        if (!rig.Ok())
            QSKIP(rig.SkipReason().c_str());
        AuthServers servers;
        QVERIFY(servers.Ok());
        servers.Configure();
        servers.Scenario(R"("card":{"NAME":"Zhang San","RIGHTS_SET":"|0401|","CARD_TYPE":"0000"},"key_pn":"PN-7")");
        PtyPair pty;
        QVERIFY(pty.Ok());
        WriteSettingText(kPortsSection, "COM1", pty.SlavePath());
        AppTerminal terminal(pty);
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        // The window's PIN dialog.
        modals.Then([](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("lbledtCardPsw")->setText("123456");
            dialog->accept();
        });

        TfrmMainForm form;
        form.show();
        QTabWidget* pages = form.Pages();
        QWidget* page = pages->findChild<QWidget*>("tabAppKeyDownload");
        pages->setTabVisible(pages->indexOf(page), true);
        pages->setCurrentWidget(page);
        auto* start = Find<QPushButton>(&form, "btnDownloadKey");
        QVERIFY(!start->isEnabled());   // no card, no key right
        QVERIFY(vcard.Insert());
        QVERIFY(WaitUntil([&] { return start->isEnabled(); }, 10000));

        start->click();
        QVERIFY2(WaitUntil([&] { return RowStatus(page) == QString::fromUtf8("就绪"); }, 5000),
                 qPrintable(RowStatus(page)));
        QCOMPARE(form.PageInUse(), page);
        QCOMPARE(start->text(), QString::fromUtf8("停    止(&S)"));
        QVERIFY(start->isEnabled());
        for (const char* name : {"btnStartStop", "btnRCReadConfig", "chkAppId", "btnOpen"})
            QVERIFY2(!Enabled(&form, name), name);

        QCOMPARE(XmlGetValue(Exchange(terminal, "<CMD>0</CMD>", 3000), "RESP_CODE"), std::string("0000"));
        const std::string answer = Exchange(terminal, "<CMD>1</CMD>" + kPos, 20000);
        QCOMPARE(XmlGetValue(answer, "RESP_CODE"), std::string("0000"));
        QCOMPARE(XmlGetValue(XmlGetValue(answer, "POS"), "KEY").size(), size_t(32));
        QCOMPARE(XmlGetValue(answer, "SET"), std::string("<PN>PN-7</PN>"));
        QVERIFY(WaitUntil([&] { return RowStatus(page) == QString::fromUtf8("下载成功"); }, 3000));
        QVERIFY(terminal.Send("<CMD>3</CMD>" + kPos));
        QVERIFY(WaitUntil([&] { return RowStatus(page) == QString::fromUtf8("联机下载确认成功"); }, 20000));
        QCOMPARE(KeyCommands(servers), (std::vector<std::string>{"0005", "0007"}));

        const std::string date = FormatCompactTime(LocalNow()).substr(0, 8);
        QCOMPARE(LineCount(AppKeyLogPath("BANK1", date)), size_t(2));
        QVERIFY(ReadFile(AppKeyResultLogPath(date)).find(", 成功, S90, GSN7, BANK1") != std::string::npos);

        // Taking the card out stops the download at the next poll.
        QVERIFY(vcard.Remove());
        QVERIFY(WaitUntil([&] { return !form.Busy(); }, 10000));
        QCOMPARE(RowStatus(page), QString::fromUtf8("停止"));
        QCOMPARE(form.PageInUse(), nullptr);
        QCOMPARE(start->text(), QString::fromUtf8("开始下载(&S)"));
        QVERIFY(!start->isEnabled());   // the key right went with the card
        QVERIFY(Enabled(&form, "btnStartStop"));
        QVERIFY(Enabled(&form, "btnRCReadConfig"));
        QVERIFY2(modals.Boxes().empty(), qPrintable(modals.Texts().join("\n")));
    }
};

QTEST_MAIN(AppKeyWindowTest)
#include "keys_test.moc"
