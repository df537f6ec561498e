// The chosen serial port belongs to the operator: a port that goes away and comes back (a
// terminal restarting after its download) stays chosen, and the next download goes to it.
#include "guitestkit.h"

#include "link/portdiscovery.h"
#include "package/packagedocument.h"
#include "ui/shell/commbar.h"
#include "ui/shell/mainform.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace guitest;

namespace {

// Answers every question with yes and drops every message, so building and saving the package
// never opens a box.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
};

// Counts the frames whose "command" equals the given one; a frame without that field counts as ""
// and is never matched.
size_t CountFrames(const nlohmann::json& frames, const std::string& command)
{
    size_t count = 0;
    for (const auto& frame : frames)
        count += frame.value("command", "") == command;
    return count;
}

// The simulator behind a symbolic link named in [Ports]: removing the link unplugs the port.
struct LinkedTerminal {
    std::string link;
    std::unique_ptr<TdsimProcess> sim;
    QString port;

    // The simulator runs on a pty reached through the symbolic link; the port name comes from the
    // link, not from the pty path.
    explicit LinkedTerminal(const std::string& linkPath) : link(linkPath)
    {
        sim = std::make_unique<TdsimProcess>(std::vector<std::string>{"--pty", "--quiet", "--link", link});
        if (sim->Started())
            port = QString::fromStdString(PortAlias(link));
    }
    // Renaming the link away makes the port vanish; renaming it back restores the same path and so
    // the same COM name.
    void Unplug() { fs::rename(link, link + ".away"); }
    void Replug() { fs::rename(link + ".away", link); }
};

QStringList Entries(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

class PortChoiceTest : public QObject {
    Q_OBJECT

private slots:
    // The terminals are started in order, so the first gets COM1 and the second COM2.
    void replugKeepsTheChosenPortAndTheDownloadGoesThere()
    {
        Scratch scratch;
        ModalDriver modals;
        LinkedTerminal first(scratch.Tmp().string() + "/ttyFirst");
        LinkedTerminal second(scratch.Tmp().string() + "/ttySecond");
        QVERIFY(first.sim->Started() && second.sim->Started());
        QCOMPARE(first.port, QString("COM1"));
        QCOMPARE(second.port, QString("COM2"));

        QuietUi ui;
        PackageDocument document(ui);
        const std::string app = scratch.File("app.bin");
        // The package holds one ELF application of size 4000, added to the tree and saved before
        // the form opens it.
        WriteFile(app, ElfApplication(4000));
        QVERIFY(document.Tree().AddFileToTree(nullptr, app));
        const std::string package = scratch.File("p.pkg");
        QVERIFY(document.SavePackage(package));

        TfrmMainForm form;
        form.show();
        QVERIFY(form.OpenPackageFile(package));
        QComboBox* ports = Find<QComboBox>(&form, "cobPorts");
        QVERIFY(WaitUntil([&] { return Entries(ports).contains("COM2"); }, 3000));
        ports->setCurrentIndex(ports->findText("COM2"));   // the operator's choice

        second.Unplug();
        // While unplugged, the list keeps two entries, and the chosen one is shown as COM2 marked
        // as not connected instead of switching to COM1.
        QVERIFY2(WaitUntil([&] { return Entries(ports).size() == 2 && ports->currentText() != "COM2"; }, 5000),
                 qPrintable(Entries(ports).join(",")));
        QCOMPARE(ports->currentText(), QString::fromUtf8("COM2 (未连接)"));
        // The comm bar still holds COM2 as the chosen port while the link is away.
        QCOMPARE(form.Comm()->ChosenPort(), QString("COM2"));

        second.Replug();
        QVERIFY2(WaitUntil([&] { return ports->currentText() == "COM2"; }, 5000),
                 qPrintable(ports->currentText()));
        // After the replug the list is back to exactly COM1 and COM2, with COM2 chosen.
        QCOMPARE(Entries(ports), (QStringList{"COM1", "COM2"}));
        // The list is refilled on its drop-down too, and that keeps the choice as well.
        ports->showPopup();
        ports->hidePopup();
        QCOMPARE(ports->currentText(), QString("COM2"));

        // The download waits up to 30 s for the 0xF4 frame on the second terminal and for the
        // button to return to its idle label.
        Find<QPushButton>(&form, "btnStartStop")->click();
        QVERIFY(WaitUntil([&] { return CountFrames(second.sim->Frames(), "0xF4") >= 1 &&
                                       Find<QPushButton>(&form, "btnStartStop")->text() ==
                                           QString::fromUtf8("开始下载(&S)"); },
                          30000));
        // The first terminal never received a 0xF0 frame, so the download did not go to COM1.
        QCOMPARE(CountFrames(first.sim->Frames(), "0xF0"), size_t(0));
    }
};

QTEST_MAIN(PortChoiceTest)
#include "portchoice_test.moc"
