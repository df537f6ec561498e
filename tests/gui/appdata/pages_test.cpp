// The read-configuration page inside the main window: while its port jobs run, the window's
// start controls are locked and the page cannot be left; the database mode fetches a
// terminal's configuration from the MES test server (mes_server.py) by serial number.
#include "guitestkit.h"

#include "common/settings.h"
#include "common/toolhome.h"
#include "link/portdiscovery.h"
#include "mes_server.h"
#include "support/pty_pair.h"
#include "ui/shell/mainform.h"
#include "ui/shell/statuspanels.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

using namespace guitest;

namespace {

// Pages can be hidden by settings, so the tab is made visible before it is made current; a name
// that matches no page gives a null page and index -1.
QWidget* ShowPage(TfrmMainForm& form, const char* name)
{
    QTabWidget* pages = form.Pages();
    QWidget* page = pages->findChild<QWidget*>(name);
    pages->setTabVisible(pages->indexOf(page), true);
    pages->setCurrentWidget(page);
    return page;
}

// A missing control counts as disabled, so the lock checks also fail when a name is not found.
bool Enabled(QWidget* root, const char* name)
{
    auto* control = Find<QWidget>(root, name);
    return control && control->isEnabled();
}

// Reads the details list as name=value texts, one per top-level row, in list order; e.g. a row
// "SN" / "S77" gives "SN=S77".
QStringList Details(QWidget* root)
{
    QStringList rows;
    auto* details = Find<QTreeWidget>(root, "lvRCDetails");
    for (int i = 0; i < details->topLevelItemCount(); ++i)
        rows << details->topLevelItem(i)->text(0) + "=" + details->topLevelItem(i)->text(1);
    return rows;
}

} // namespace

// init gives each test a fresh scratch home and modal-box driver; cleanup drops the driver first,
// then the scratch.
class ReadConfigWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

    // The MES settings and key files of factory F01, pointing at server.
    void UseMes(const MesServerProcess& server)
    {
        // QVERIFY in a void helper returns only from the helper, so a missing key set stops the
        // setup here while the calling test goes on.
        const MesTestKeys& keys = TestKeys();
        QVERIFY(!keys.toolPrivate.empty());
        const std::filesystem::path home = scratch_->Home();
        std::filesystem::create_directories(home / "rsa_public");
        std::filesystem::create_directories(home / "rsa_private");
        // The key files carry the factory name, so "F01" here must match the Factory setting
        // written below.
        std::filesystem::copy_file(keys.serverPublic, home / "rsa_public/rsa_public_F01.pkcs8");
        std::filesystem::copy_file(keys.toolPrivate, home / "rsa_private/rsa_private_F01.pem");
        WriteSettingText("MES", "Factory", "F01");
        WriteSettingText("MES", "Address", "127.0.0.1");
        // Address and port send the tool's MES requests to the local test server the caller
        // started.
        WriteSettingInt("MES", "Port", static_cast<int>(server.Port()));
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

    // Each window reads ShowPages when it is built. The first window is built before the setting
    // exists and shows neither page; the second is built after it and shows both.
    void bothPagesAreHiddenUnlessTheSettingsShowThem()
    {
        auto visible = [](TfrmMainForm& form, const char* name) {
            QTabWidget* pages = form.Pages();
            return pages->isTabVisible(pages->indexOf(pages->findChild<QWidget*>(name)));
        };
        {
            TfrmMainForm form;
            QVERIFY(!visible(form, "tsReadConfig"));
            QVERIFY(!visible(form, "tabAppKeyDownload"));
        }
        WriteSettingText("Options", "ShowPages", "tsReadConfig,tabAppKeyDownload");
        TfrmMainForm form;
        QVERIFY(visible(form, "tsReadConfig"));
        QVERIFY(visible(form, "tabAppKeyDownload"));
        QCOMPARE(form.Pages()->tabText(form.Pages()->indexOf(form.Pages()->findChild<QWidget*>("tsReadConfig"))),
                 QString::fromUtf8("读配置"));
    }

    void runningPageLocksTheWindowUntilStopped()
    {
        // A port whose terminal never answers: its job keeps trying the handshake.
        PtyPair silent;
        QVERIFY(silent.Ok());
        // COM1 is mapped to the pty's slave end, so the page's job opens a device that never
        // answers.
        WriteSettingText(kPortsSection, "COM1", silent.SlavePath());
        TfrmMainForm form;
        form.show();
        QWidget* page = ShowPage(form, "tsReadConfig");
        auto* start = Find<QPushButton>(&form, "btnRCReadConfig");
        QCOMPARE(start->text(), QString::fromUtf8("开始下载(&S)"));
        start->click();
        // The job starts asynchronously; waiting for PageInUse makes sure the page has claimed the
        // window before the lock checks run.
        QVERIFY(WaitUntil([&] { return form.PageInUse() == page; }, 5000));
        QVERIFY(form.Busy());
        QCOMPARE(start->text(), QString::fromUtf8("停    止(&S)"));
        QVERIFY(start->isEnabled());
        // While the job runs, only the page's own button, now labelled stop, stays usable; the
        // other start controls, the port list and the mode choice are disabled.
        for (const char* name : {"btnStartStop", "btnOpen", "cobPorts", "chkRCPrintLable", "rbDownFromDB"})
            QVERIFY2(!Enabled(&form, name), name);
        // A single row, for COM1, reports the handshake failure within ten seconds.
        QVERIFY(WaitUntil([&] {
            auto* rows = Find<QTreeWidget>(&form, "lvRCShowConfig");
            return rows->topLevelItemCount() == 1 && rows->topLevelItem(0)->text(1) == QString::fromUtf8("握手失败！");
        }, 10000));

        // The page holds the page control.
        form.Pages()->setCurrentIndex(0);
        // The switch to page 0 is refused: the running page stays current and the status bar says
        // why.
        QCOMPARE(form.Pages()->currentWidget(), page);
        QCOMPARE(StatusText(form), QString::fromUtf8("读配置 页面正在运行，禁止切换到其他页面！"));

        // A second click on the same button stops the job.
        start->click();
        QVERIFY(WaitUntil([&] { return !form.Busy(); }, 10000));
        QCOMPARE(form.PageInUse(), nullptr);
        QCOMPARE(start->text(), QString::fromUtf8("开始下载(&S)"));
        for (const char* name : {"btnStartStop", "btnOpen", "btnRCReadConfig", "rbDownFromDB"})
            QVERIFY2(Enabled(&form, name), name);
        QCOMPARE(StatusText(form), QString());
        // Once the job has stopped, the page switch is allowed and the status text is empty again.
        form.Pages()->setCurrentIndex(0);
        QCOMPARE(form.Pages()->currentIndex(), 0);
        // No box was shown during the whole run.
        QVERIFY(modals_->Boxes().empty());
    }

    void databaseModeShowsTheMesConfiguration()
    {
        MesServerProcess server({});
        QVERIFY2(server.Started(), server.Error().c_str());
        // The server's getData answer carries the three fields the details list is expected to
        // show.
        QVERIFY(server.Configure({}, R"({"FSN":"S77","FTYPE":"M1","FWMAC":"AA-BB"})"));
        UseMes(server);
        TfrmMainForm form;
        form.show();
        ShowPage(form, "tsReadConfig");
        Find<QRadioButton>(&form, "rbDownFromDB")->click();
        auto* serial = Find<QLineEdit>(&form, "edtSN");
        QVERIFY(serial->isEnabled());

        // Without a serial number nothing is asked.
        QTest::keyClick(serial, Qt::Key_Return);
        // Pressing Return with an empty serial field sends no request.
        QVERIFY(server.Requests().empty());

        serial->setText("S77");
        QTest::keyClick(serial, Qt::Key_Return);
        // One row for each field of the configured answer, in the order SN, TYPE, WMAC.
        QVERIFY(WaitUntil([&] { return Details(&form).size() == 3; }, 10000));
        QCOMPARE(Details(&form), (QStringList{"SN=S77", "TYPE=M1", "WMAC=AA-BB"}));
        QCOMPARE(Find<QLabel>(&form, "RCStatusPanel")->text(), QString::fromUtf8("下载成功"));
        QVERIFY(server.Requests().back().dump().find("S77") != std::string::npos);
        // The serial text is left selected after the query.
        QCOMPARE(serial->selectedText(), QString("S77"));
        // The query locked the window only while it ran.
        QVERIFY(!form.Busy());
        QVERIFY(Enabled(&form, "btnStartStop"));

        // getData now answers with an error; the tool reports it in a box and the window is not
        // left busy.
        QVERIFY(server.Configure({{"getData", "error"}}));
        serial->setText("S78");
        QTest::keyClick(serial, Qt::Key_Return);
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 10000));
        QVERIFY2(modals_->Boxes().front().text.contains("order closed"), qPrintable(modals_->Boxes().front().text));
        QVERIFY(!form.Busy());
    }
};

QTEST_MAIN(ReadConfigWindowTest)
#include "pages_test.moc"
