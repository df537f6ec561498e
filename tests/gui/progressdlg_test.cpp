// The progress dialog "处理进度" that runs the command line's download: its outcome, its result
// boxes and its stop button, against the simulated terminal.
#include "guitestkit.h"

#include "package/packagedocument.h"
#include "ui/shell/windowmain.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace guitest;

namespace {

class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

} // namespace

class ProgressDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::unique_ptr<QuietUi> ui_;
    std::unique_ptr<PackageDocument> document_;

    // Builds a download request for the simulated terminal's port at 115200 baud; boxes sets
    // whether the dialog shows a result box when the run ends.
    PROGRESS_DIALOG_DOWNLOAD Request(const SimulatedTerminal& terminal, bool boxes)
    {
        PROGRESS_DIALOG_DOWNLOAD request;
        request.serialPort = terminal.PortName().toStdString();
        request.baudRate = 115200;
        request.showResultBoxes = boxes;
        return request;
    }

    int Run(const PROGRESS_DIALOG_DOWNLOAD& request)
    {
        // Zero arguments and a null argument vector are passed, so the run takes its port and baud
        // rate only from the request and its content from the package document.
        return RunDownloadWithProgressDialog(0, nullptr, *document_, request);
    }

private slots:
    // Every test starts from a package holding one application file, saved as one.pkg in the
    // scratch directory; if adding or saving fails the test stops here.
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        ui_ = std::make_unique<QuietUi>();
        document_ = std::make_unique<PackageDocument>(*ui_);
        WriteFile(scratch_->File("one.app"), ElfApplication(40000));
        QVERIFY(document_->Tree().AddFileToTree(nullptr, scratch_->File("one.app")));
        QVERIFY(document_->SavePackage(scratch_->File("one.pkg")));
    }

    void cleanup()
    {
        // Released in reverse order of creation: the document was built on ui_, so it must go
        // first.
        document_.reset();
        ui_.reset();
        modals_.reset();
        scratch_.reset();
    }

    void successIsOutcomeZeroWithItsBox()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        QString caption;
        modals_->Then([&](QDialog* dialog) { caption = dialog->windowTitle(); });
        // Outcome 0 is success; the handler records the dialog's caption, and the one box
        // afterwards is the success text.
        QCOMPARE(Run(Request(terminal, true)), 0);
        QCOMPARE(caption, QString::fromUtf8("处理进度"));
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("下载成功")});
    }

    void failureIsOutcomeOneAndItsBoxFollowsTheSetting()
    {
        SimulatedTerminal terminal({"--status", "0xF4=6"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        // The handler leaves the dialog alone, so it runs until the terminal's status ends the
        // download.
        modals_->Then([](QDialog*) {});
        QCOMPARE(Run(Request(terminal, true)), 1);
        QCOMPARE(modals_->Texts().size(), 1);
        QVERIFY(modals_->Texts().front().startsWith(QString::fromUtf8("下载失败\n")));

        // The recorded boxes are emptied so the second run, with result boxes off, is checked on
        // its own against the same failing terminal.
        modals_->Clear();
        modals_->Then([](QDialog*) {});
        QCOMPARE(Run(Request(terminal, false)), 1);
        QVERIFY(modals_->Boxes().empty());
    }

    void stopButtonEndsWithOutcomeTwo()
    {
        // At 9600 baud the download lasts long enough for the 1.2 s timer below to fire while it
        // still runs.
        SimulatedTerminal terminal({"--baud", "9600"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        QString labelWhileRunning;
        modals_->Then([&](QDialog* dialog) {
            // The timer is parented to the dialog, so it is dropped with the dialog if the run
            // ends first; when it fires it reads the message label and then presses the cancel
            // button.
            QTimer::singleShot(1200, dialog, [&, dialog] {
                labelWhileRunning = dialog->findChild<QLabel*>("labMsg")->text();
                dialog->findChild<QPushButton*>("btnCancel")->click();
            });
        });
        // Outcome 2 is the stopped run, which shows no result box even though result boxes are on.
        QCOMPARE(Run(Request(terminal, true)), 2);
        QVERIFY(modals_->Boxes().empty());
        QVERIFY2(labelWhileRunning.endsWith(" ..."), qPrintable(labelWhileRunning));
    }
};

QTEST_MAIN(ProgressDialogTest)
#include "progressdlg_test.moc"
