// The terminal-information tree of the download page against the simulated terminal:
// "刷新(&R)" shows the model, the six information lines and the user file system; "删除(&D)"
// deletes what is chosen; a terminal that goes away ends the action with its message.
#include "guitestkit.h"

#include "ui/shell/mainform.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

using namespace guitest;

namespace {

// Caption of the tree node that holds the user directories.
const QString kUserSpace = QString::fromUtf8("用户空间");

} // namespace

class TerminalInfoTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

    // Opens the main window and selects the terminal's port by its text; boxes shown while the
    // window opened are discarded.
    std::unique_ptr<TfrmMainForm> OpenWindow(const SimulatedTerminal& terminal)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        modals_->Clear();
        return form;
    }

    QTreeWidget* Info(TfrmMainForm& form) { return Find<QTreeWidget>(&form, "tvInfo"); }

    void Refresh(TfrmMainForm& form)
    {
        Find<QPushButton>(&form, "btnRefresh")->click();
    }

    // Decoded target of every frame with command "0xF3" the simulated terminal received, in order;
    // the delete tests read these as the delete requests.
    QStringList DeleteTargets(SimulatedTerminal& terminal)
    {
        QStringList targets;
        for (const auto& frame : terminal.Process().Frames())
            if (frame.value("command", "") == "0xF3")
                targets << QString::fromStdString(frame["decoded"].value("target", ""));
        return targets;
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

    void refreshShowsModelLinesAndUserDirectories()
    {
        // Model, serial, CID and free space are set explicitly; the other values come from the
        // simulator's defaults.
        SimulatedTerminal terminal({"--model", "T-MODEL", "--sn", "SN12345", "--cid", "77",
                                    "--free-space", "2048"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Refresh(*form);
        QVERIFY(modals_->Boxes().empty());
        QTreeWidget* info = Info(*form);
        QCOMPARE(info->topLevelItemCount(), 1);
        QTreeWidgetItem* root = info->topLevelItem(0);
        QCOMPARE(root->text(0), QString("T-MODEL"));
        QStringList lines = ChildTexts(root);
        // Seven children: six label/value lines, then the user space node.
        QCOMPARE(lines.size(), 7);
        // Label and value in two columns, so the values line up whatever the font.
        const QStringList labels{"序列号", "网卡地址", "CID", "S-Boot版本号", "内核版本号", "剩余空间"};
        // A free space of 2048 shows as "2.00 MBytes", that is 2048 / 1024 with two decimals.
        const QStringList values{"SN12345", "00:1A:2B:3C:4D:5E", "77", "SBOOT 1.0.0", "KERNEL 1.0.0", "2.00 MBytes"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(root->child(i)->text(0), labels[i]);
            QCOMPARE(root->child(i)->text(1), values[i]);
        }
        QCOMPARE(lines[6], kUserSpace);
        // A narrow tree scrolls sideways to the whole value instead of cutting it.
        info->setFixedWidth(120);
        QTest::qWait(50);
        const QFontMetrics metrics(info->font());
        QVERIFY(info->columnWidth(1) >= metrics.horizontalAdvance(values[1]));
        QVERIFY(info->horizontalScrollBar()->maximum() > 0);
        QTreeWidgetItem* userSpace = root->child(6);
        // Sixteen user directories, user0 to user15, in that order.
        QCOMPARE(userSpace->childCount(), 16);
        QCOMPARE(userSpace->child(0)->text(0), QString("user0"));
        QCOMPARE(userSpace->child(15)->text(0), QString("user15"));
        // Listed recursively: directories below the user directories, and their files.
        QTreeWidgetItem* user1 = userSpace->child(1);
        QTreeWidgetItem* res = FindItem(info, "res", user1);
        QVERIFY(res);
        QCOMPARE(ChildTexts(res), QStringList{"logo.bmp"});
        QVERIFY(FindItem(info, "libemv.so", userSpace->child(0)));
        // Afterwards the port is free and the status panel clear.
        QCOMPARE(StatusText(*form), QString());
        // A handle of -1 shows the port was closed after the refresh.
        QCOMPARE(form->Link()->handle, -1);
    }

    void addUserDirectoryOffersTheTerminalsDirectories()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        QTreeWidget* tasks = Find<QTreeWidget>(form.get(), "tvTaskInfo");
        QAction* addUser = Find<QAction>(form.get(), "N1");
        // Before any refresh the action only shows a box asking to read the terminal first.
        addUser->trigger();   // nothing read yet
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("请先读POS信息.")});

        Refresh(*form);
        QStringList offered;
        // The dialog must offer all sixteen user directories; user3 is chosen and confirmed.
        modals_->Then([&](QDialog* dialog) {
            auto* list = dialog->findChild<QComboBox*>("cobUserDir");
            for (int i = 0; i < list->count(); ++i)
                offered << list->itemText(i);
            list->setCurrentIndex(list->findText("user3"));
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        addUser->trigger();
        QCOMPARE(offered.size(), 16);
        QCOMPARE(offered.first(), QString("user0"));
        QVERIFY(WaitUntil([&] { return FindItem(tasks, "user3") != nullptr; }, 2000));
        // The task tree gains a user3 node with three children, lib, Desktop and fonts, in that
        // order.
        QCOMPARE(ChildTexts(FindItem(tasks, "user3")), (QStringList{"lib", "Desktop", "fonts"}));
    }

    void deleteAsksForADirectoryAndSendsItsPath()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Refresh(*form);
        QTreeWidget* info = Info(*form);
        QTreeWidgetItem* userSpace = FindItem(info, kUserSpace);
        QTreeWidgetItem* user0 = userSpace->child(0);
        QPushButton* erase = Find<QPushButton>(form.get(), "btnDelete");

        // A user directory itself cannot be deleted.
        Select(info, user0);
        // Deleting a user directory itself shows no box and sends no delete frame.
        erase->click();
        QVERIFY(modals_->Boxes().empty());
        QVERIFY(DeleteTargets(terminal).isEmpty());

        // Its folder lib: confirmed with the path user0/lib/, sent as user0/lib.
        QTreeWidgetItem* lib = FindItem(info, "lib", user0);
        Select(info, lib);
        // Declining the confirmation sends nothing and keeps lib in the tree.
        modals_->AnswerQuestions(false);
        erase->click();
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("确认删除目录\"user0/lib/\"吗?")});
        QVERIFY(DeleteTargets(terminal).isEmpty());
        QVERIFY(FindItem(info, "lib", user0));

        modals_->Clear();
        modals_->AnswerQuestions(true);
        erase->click();
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("确认删除目录\"user0/lib/\"吗?")});
        // After confirming, up to 3 s for the frame; the question showed "user0/lib/" but the
        // target sent has no trailing slash.
        QVERIFY(WaitUntil([&] { return !DeleteTargets(terminal).isEmpty(); }, 3000));
        QCOMPARE(DeleteTargets(terminal), QStringList{"user0/lib"});
        QCOMPARE(StatusText(*form), QString::fromUtf8("删除成功"));
        // On success the status panel reports it and the lib node is removed.
        QVERIFY(!FindItem(info, "lib", user0));

        // A file is deleted without a question.
        modals_->Clear();
        QTreeWidgetItem* demo = FindItem(info, "demo.cfg", user0);
        QVERIFY(demo);
        Select(info, demo);
        erase->click();
        QVERIFY(modals_->Boxes().empty());
        // A file is sent with its full path below user0, here through its demo directory, and the
        // port is closed afterwards.
        QCOMPARE(DeleteTargets(terminal).last(), QString("user0/demo/demo.cfg"));
        QCOMPARE(form->Link()->handle, -1);
    }

    void deleteRefusedByTheTerminalIsReported()
    {
        // The terminal is started with "--status 0xF3=10", so it refuses the delete.
        SimulatedTerminal terminal({"--status", "0xF3=10"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Refresh(*form);
        QTreeWidget* info = Info(*form);
        QTreeWidgetItem* file = FindItem(info, "demo.bin");
        Select(info, file);
        Find<QPushButton>(form.get(), "btnDelete")->click();
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("删除失败")});
        QCOMPARE(StatusText(*form), QString::fromUtf8("删除失败"));
        // The refusal gives one box and the same status text, and the file stays in the tree.
        QVERIFY(FindItem(info, "demo.bin"));
    }

    void terminalGoneDuringRefreshEndsWithQueryFailed()
    {
        // The terminal stops answering while its directories are listed.
        SimulatedTerminal terminal({"--answer-delay", "300", "--fault-cmd", "0xF2"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        QTimer::singleShot(700, [&] { terminal.Process().Kill(); });
        Refresh(*form);
        // The action ends with one error box, the port closed and refresh available again.
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("查询失败!")});
        QCOMPARE(modals_->Boxes().front().caption, QString::fromUtf8("错误"));
        QCOMPARE(form->Link()->handle, -1);
        QVERIFY(Find<QPushButton>(form.get(), "btnRefresh")->isEnabled());
        // What was read before the terminal went away is shown.
        QCOMPARE(Info(*form)->topLevelItem(0)->text(0), QString("TDSIM-1"));
    }

    void refreshWithoutAnswerReportsHandshakeFailure()
    {
        // A terminal that never answers gives a handshake failure box and leaves the tree empty.
        SimulatedTerminal terminal({"--silent"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Refresh(*form);
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("握手失败！")});
        QCOMPARE(Info(*form)->topLevelItemCount(), 0);
    }

    void refreshWithoutPortAsksForOne()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        // Index -1 clears the port choice, so refresh only asks for a port, in an information box.
        Find<QComboBox>(form.get(), "cobPorts")->setCurrentIndex(-1);
        Refresh(*form);
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("请选择端口!")});
        QCOMPARE(modals_->Boxes().front().caption, QString::fromUtf8("信息"));
    }
};

QTEST_MAIN(TerminalInfoTest)
#include "terminalinfo_test.moc"
