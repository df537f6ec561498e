// The batch download window against simulated terminals on pseudo-terminals named in "Ports":
// two terminals downloaded at once in cyclic mode, and the row-by-row start with flow numbers.
#include "guitestkit.h"

#include "common/settings.h"
#include "link/portdiscovery.h"
#include "package/packagedocument.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>

using namespace guitest;

namespace {

// Stands in for the package's UI: every question is answered yes, information is dropped and each
// error text is kept, so MakePackage can fail when any error was shown.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowInformation(const std::string&) override {}
    std::vector<std::string> errors;
};

// Builds a package holding one 20000-byte ELF application written into the scratch folder. The &&
// chain stops early, so SavePackage is not tried when adding the file fails, and the result is
// true only if both steps succeed and no error was reported.
bool MakePackage(const Scratch& scratch, const std::string& path)
{
    QuietUi ui;
    PackageDocument document(ui);
    std::string file = scratch.File("app.bin");
    WriteFile(file, ElfApplication(20000));
    return document.Tree().AddFileToTree(nullptr, file) && document.SavePackage(path) &&
           ui.errors.empty();
}

// A simulated terminal behind a link whose path is named "COMn" in "Ports". High numbers keep
// clear of the numbers that real ports of the machine would get.
struct NamedTerminal {
    // Members start in declaration order, so name and link are set before sim is started with
    // link. The "Ports" entry maps name to link only once the simulator has been started.
    NamedTerminal(const Scratch& scratch, int number)
        : name("COM" + std::to_string(number)),
          link(scratch.Home().string() + "/terminal" + std::to_string(number)),
          sim({"--pty", "--link", link, "--quiet"})
    {
        WriteSettingText(kPortsSection, name, link);
    }
    std::string name;
    std::string link;
    TdsimProcess sim;

    // Counts the frames the simulator received whose "command" field equals the given text. A
    // frame without that field reads as an empty string, so it never matches a non-empty command.
    size_t Count(const std::string& command)
    {
        size_t count = 0;
        for (const auto& frame : sim.Frames())
            count += frame.value("command", "") == command ? 1 : 0;
        return count;
    }
};

// Result text of a row whose download succeeded, compared against BL_ShowResult.
const QString kSuccess = QString::fromUtf8("下载成功");

// The result label of each row, by port name.
std::map<QString, QString> Results(QWidget* dialog)
{
    std::map<QString, QString> results;
    for (QWidget* row : dialog->findChildren<QWidget*>("TfraBatchDownload_Item"))
        results[Find<QLabel>(row, "BL_PortName")->text()] = Find<QLabel>(row, "BL_ShowResult")->text();
    return results;
}

// Returns nullptr until the row for the port exists, so callers wait for a non-null row before
// they look inside it.
QWidget* Row(QWidget* dialog, const QString& port)
{
    for (QWidget* row : dialog->findChildren<QWidget*>("TfraBatchDownload_Item"))
        if (Find<QLabel>(row, "BL_PortName")->text() == port)
            return row;
    return nullptr;
}

} // namespace

class BatchDownloadTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::string package_;

    // The driver is cleared once the package is open, so later checks of its boxes start only
    // after this point.
    std::unique_ptr<TfrmMainForm> OpenWindow()
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        form->OpenPackageFile(package_);
        modals_->Clear();
        return form;
    }

    // Clicks BtnBatchDownload and runs drive inside the batch window, which is closed after it.
    QString RunBatchWindow(TfrmMainForm& form, const std::function<void(QDialog*)>& drive)
    {
        // Stays empty if no modal window came up, which makes the comparison with the dialog's
        // name fail.
        QString opened;
        // The handler is registered before the click, because the batch window is handled while
        // the click is still running.
        modals_->Then([&](QDialog* dialog) {
            opened = dialog->objectName();
            drive(dialog);
            // The window is rejected even when drive returned early after a timed-out wait, so the
            // click returns and the test can report its checks.
            dialog->reject();
        });
        Find<QPushButton>(&form, "BtnBatchDownload")->click();
        return opened;
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        package_ = scratch_->File("batch.pkg");
        // Each test gets a fresh scratch folder and package. A failed check here stops the test
        // before its body runs.
        QVERIFY(MakePackage(*scratch_, package_));
    }

    void cleanup()
    {
        // Torn down in the reverse order of creation.
        modals_.reset();
        scratch_.reset();
    }

    void cyclicModeDownloadsTwoTerminalsAtOnce()
    {
        NamedTerminal first(*scratch_, 11);
        NamedTerminal second(*scratch_, 12);
        QVERIFY2(first.sim.Started(), first.sim.Error().c_str());
        QVERIFY2(second.sim.Started(), second.sim.Error().c_str());
        auto form = OpenWindow();
        const QString port1 = QString::fromStdString(first.name);
        const QString port2 = QString::fromStdString(second.name);

        bool bothRunning = false;
        bool bothSucceeded = false;
        std::map<QString, QString> results;
        QString cycleCaption;
        QString opened = RunBatchWindow(*form, [&](QDialog* dialog) {
            auto* cycle = Find<QPushButton>(dialog, "ButtonCircleStartStop");
            // The rows appear only once both ports are found. On a timeout the lambda returns, and
            // bothRunning stays false, so the test fails.
            if (!WaitUntil([&] { return Row(dialog, port1) && Row(dialog, port2); }, 5000))
                return;
            // A failing check here only leaves the lambda. The window is still rejected by
            // RunBatchWindow.
            QVERIFY(cycle->isEnabled());
            QCOMPARE(cycle->text(), QString::fromUtf8("启动循环下载"));
            cycle->click();
            // Both rows run at the same time: each one's stop button is enabled at once.
            bothRunning = WaitUntil([&] {
                return Find<QPushButton>(Row(dialog, port1), "BL_Stop")->isEnabled() &&
                       Find<QPushButton>(Row(dialog, port2), "BL_Stop")->isEnabled();
            }, 10000);
            // The caption is read after both rows have started, when the cycle is expected to be
            // running.
            cycleCaption = cycle->text();
            bothSucceeded = WaitUntil([&] {
                auto now = Results(dialog);
                return now[port1] == kSuccess && now[port2] == kSuccess;
            }, 60000);
            // A terminal that stays plugged in is not downloaded again.
            WaitUntil([] { return false; }, 1500);
            results = Results(dialog);
        });

        QCOMPARE(opened, QString("TfrmBatchDownloadDlg"));
        QVERIFY(bothRunning);
        QCOMPARE(cycleCaption, QString::fromUtf8("停止循环下载"));
        QVERIFY2(bothSucceeded, qPrintable(results[port1] + " | " + results[port2]));
        QCOMPARE(results[port1], kSuccess);
        QCOMPARE(results[port2], kSuccess);
        // Exactly one frame of each command per terminal shows that each was downloaded once and
        // not again during the pause.
        QCOMPARE(first.Count("0xFA"), size_t(1));
        QCOMPARE(second.Count("0xFA"), size_t(1));
        QCOMPARE(first.Count("0xF4"), size_t(1));
        QCOMPARE(second.Count("0xF4"), size_t(1));
        QVERIFY(modals_->Boxes().empty());
    }

    void flowNumbersStartRowsByEnterAndDisableTheCycle()
    {
        NamedTerminal terminal(*scratch_, 11);
        QVERIFY2(terminal.sim.Started(), terminal.sim.Error().c_str());
        auto form = OpenWindow();
        // The box is ticked on the main window before the batch window opens, so that window
        // starts in flow-number mode.
        Find<QCheckBox>(form.get(), "chkFlowNum")->setChecked(true);
        const QString port = QString::fromStdString(terminal.name);

        // Starts true, so a timeout before the button is read fails the check.
        bool cycleEnabled = true;
        QString refused;
        QString result;
        RunBatchWindow(*form, [&](QDialog* dialog) {
            if (!WaitUntil([&] { return Row(dialog, port) != nullptr; }, 5000))
                return;
            cycleEnabled = Find<QPushButton>(dialog, "ButtonCircleStartStop")->isEnabled();
            QWidget* row = Row(dialog, port);
            auto* edit = Find<QLineEdit>(row, "edtFlowNum");
            auto* label = Find<QLabel>(row, "BL_ShowResult");
            // Enter on an empty flow number is refused; a typed one starts the row.
            QTest::keyClick(edit, Qt::Key_Return);
            // If no text comes up within 2 s, refused stays empty and the comparison fails.
            WaitUntil([&] { return !label->text().isEmpty(); }, 2000);
            refused = label->text();
            QTest::keyClicks(edit, "F0001");
            QTest::keyClick(edit, Qt::Key_Return);
            WaitUntil([&] { return label->text() == kSuccess; }, 60000);
            result = label->text();
        });

        QVERIFY(!cycleEnabled);
        QCOMPARE(refused, QString::fromUtf8("流程号格式错误"));
        QCOMPARE(result, kSuccess);
        QCOMPARE(terminal.Count("0xFA"), size_t(1));
    }
};

QTEST_MAIN(BatchDownloadTest)
#include "batchdownload_test.moc"
