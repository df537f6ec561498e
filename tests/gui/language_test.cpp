// One language per window: the batch window's captions come from the string table, and Qt's
// own texts (standard buttons, file dialogs) follow the active language.
#include "guitestkit.h"

#include "common/strings.h"
#include "package/packagedocument.h"
#include "ui/shell/mainform.h"
#include "ui/shell/qttranslations.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace guitest;

namespace {

// A PackageUi that answers every yes/no question with yes and silently drops errors and notes, so
// building and saving the test package never stops on a prompt.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

// Builds a throwaway message box holding only the given standard button and returns that button's
// caption, so the result shows whichever translations are installed at the moment of the call.
QString StandardButtonText(QMessageBox::StandardButton which)
{
    QMessageBox box;
    box.setStandardButtons(which);
    return box.button(which)->text();
}

} // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function, so a language loaded by one test does not carry over into
    // the next.
    void cleanup() { ResetLanguage(); }

    // Saves a one-application package, opens it in the main window and clicks the batch button;
    // the modal handler collects the captions of the dialog and of its first item row, then closes
    // it, and the list must equal the English texts.
    void batchWindowSpeaksTheActiveLanguage()
    {
        Scratch scratch;
        ModalDriver modals;
        QVERIFY(LoadLanguage("ENG"));
        SimulatedTerminal terminal;
        // The simulated terminal must be running; if it is not, its error text becomes the failure
        // message.
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        QuietUi ui;
        PackageDocument document(ui);
        const std::string app = scratch.File("app.bin");
        WriteFile(app, ElfApplication(2000));
        QVERIFY(document.Tree().AddFileToTree(nullptr, app));
        const std::string package = scratch.File("p.pkg");
        QVERIFY(document.SavePackage(package));

        TfrmMainForm form;
        form.show();
        QVERIFY(form.OpenPackageFile(package));
        QStringList captions;
        // The handler is set before the click because captions is compared as soon as click()
        // returns, so the dialog must already have been handled by then.
        modals.Then([&](QDialog* dialog) {
            // The wait's result is not checked: if no row appears within 5 seconds, the row
            // captions are left out and the comparison below fails on a shorter list.
            WaitUntil([&] { return dialog->findChild<QWidget*>("TfraBatchDownload_Item") != nullptr; }, 5000);
            captions << dialog->windowTitle() << Find<QCheckBox>(dialog, "chkFilterCom")->text()
                     << Find<QPushButton>(dialog, "BL_RefreshCommPort")->text();
            if (QWidget* row = dialog->findChild<QWidget*>("TfraBatchDownload_Item"))
                captions << Find<QPushButton>(row, "BL_Download")->text() << Find<QPushButton>(row, "BL_Stop")->text()
                         << Find<QLineEdit>(row, "edtFlowNum")->placeholderText();
            // Rejecting closes the dialog, which lets the click return.
            dialog->reject();
        });
        Find<QPushButton>(&form, "BtnBatchDownload")->click();
        QCOMPARE(captions, (QStringList{"Batch Download", "Filter ports", "Refresh ports", "Download", "Stop",
                                        "Flow number"}));
    }

    void qtStandardButtonsFollowChinese()
    {
        // With no Qt translation installed yet, the Yes button shows Qt's English text with its
        // mnemonic ampersand.
        QCOMPARE(StandardButtonText(QMessageBox::Yes), QString("&Yes"));
        QVERIFY(LoadLanguage("CHS"));
        // Loading the program's language and installing Qt's own translations are separate steps
        // here; the checks below run only after both.
        QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
        // Only containment is checked, so a mnemonic marker around the translated word still
        // passes; the actual caption is printed on failure.
        QVERIFY2(StandardButtonText(QMessageBox::Yes).contains(QString::fromUtf8("是")),
                 qPrintable(StandardButtonText(QMessageBox::Yes)));
        QVERIFY2(StandardButtonText(QMessageBox::Cancel).contains(QString::fromUtf8("取消")),
                 qPrintable(StandardButtonText(QMessageBox::Cancel)));
    }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
