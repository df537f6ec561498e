// The task tree of the download page: building a package with the popup menu and by drops,
// editing a file in the text editor, saving, closing and reopening, and the refusals.
#include "guitestkit.h"

#include "ui/package/tasktreeview.h"
#include "ui/shell/mainform.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

using namespace guitest;

namespace {

// Text of the tree's root item; Item() finds items by their shown text, so this must match the
// root exactly.
const QString kRoot = QString::fromUtf8("下载信息");

// A signed file whose type byte names no kind the tree admits.
std::string SignedFileOfUnknownType()
{
    // The body is 600 filler bytes; the type byte goes at offset 400 (600 - 200), and the last 8
    // bytes, offsets 592 to 599, become the signature text.
    std::string bytes(600, 'x');
    bytes[bytes.size() - 200] = 0x07;
    bytes.replace(bytes.size() - 8, 8, "SIG:0001");
    return bytes;
}

// Sends a drop of paths onto the item (or onto empty space below the items).
void Drop(QTreeWidget* tree, QTreeWidgetItem* item, const QStringList& paths)
{
    // The events below keep only a pointer to this data; sendEvent delivers them at once, so a
    // stack object outlives all three.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    // With no item the point is 5 px from the left and 2 px above the viewport's bottom edge,
    // below the few rows these trees hold, so the drop lands on no item.
    QPoint at = item ? tree->visualItemRect(item).center()
                     : QPoint(5, tree->viewport()->height() - 2);
    // A real drag sends enter, move and drop at one point; the view accepts the drop only if it
    // accepted the enter.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    // QVERIFY here returns only from Drop; the failure is still recorded for the running test.
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

// Each slot starts with new scratch files, a new modal driver and a shown main form, so no test
// depends on another's tree or dialog answers.
class PackageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::unique_ptr<TfrmMainForm> form_;

    // Looks the widget up by object name on every call. Item returns null when no item shows that
    // text, which the tests use to check that something is absent.
    QTreeWidget* Tasks() { return Find<QTreeWidget>(form_.get(), "tvTaskInfo"); }
    QTreeWidgetItem* Item(const QString& text) { return FindItem(Tasks(), text); }
    void Trigger(const char* action) { Find<QAction>(form_.get(), action)->trigger(); }
    void Click(const char* button) { Find<QPushButton>(form_.get(), button)->click(); }
    void SelectItem(const QString& text)
    {
        QTreeWidgetItem* item = Item(text);
        // The item's text becomes the failure message, so a missing node is named in the log.
        QVERIFY2(item, qPrintable(text));
        Select(Tasks(), item);
    }
    // A short wait lets queued events and timers run, so updates the form makes later appear in
    // the tree before the next check.
    void Settle() { QTest::qWait(20); }
    // The local file behind a node of the tree.
    std::string LocalFileOf(const QString& text)
    {
        // Relies on the widget named tvTaskInfo being a TaskTreeView; an empty string comes back
        // when the item has no node.
        auto* view = static_cast<TaskTreeView*>(Tasks());
        TASK_NODE* node = view->NodeOf(Item(text));
        return node ? node->data.path : std::string();
    }

private slots:
    // QTest calls init before each test slot.
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        form_ = std::make_unique<TfrmMainForm>();
        form_->show();
    }

    // Called after each slot; the form goes first, while the modal driver and the scratch files it
    // may still use exist.
    void cleanup()
    {
        form_.reset();
        modals_.reset();
        scratch_.reset();
    }

    // A fresh form already holds the root and its four fixed groups, in this order.
    void emptyTreeHasItsFrame()
    {
        QTreeWidgetItem* root = Item(kRoot);
        QVERIFY(root);
        QCOMPARE(ChildTexts(root), (QStringList{QString::fromUtf8("固件程序"), QString::fromUtf8("开机画面"),
                                                QString::fromUtf8("配置文件"), QString::fromUtf8("用户空间")}));
    }

    void buildEditSaveAndReopen()
    {
        const std::string app = scratch_->File("main.app");
        const std::string ini = scratch_->File("settings.ini");
        const std::string package = scratch_->File("built.pkg");
        WriteFile(app, ElfApplication(4000));
        WriteFile(ini, "a=1\nb=2\n");

        // An application needs no selection: it goes into user directory 0.
        modals_->ChooseFile(QString::fromStdString(app));
        // The file dialog opened by N2 runs modally inside trigger(), so its answer must be queued
        // with ChooseFile before the action fires.
        Trigger("N2");
        Settle();
        QVERIFY(Item("user0"));
        QVERIFY(Item("main.app"));

        // An application directory in user0, and the ini file into it.
        SelectItem("user0");
        // Then handles the next dialog that opens. The name is typed with spaces around it, and
        // the item is looked up as "conf", so the test expects the name trimmed.
        modals_->Then([](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("edtDir")->setText("  conf  ");
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        Trigger("N4");
        Settle();
        QVERIFY(Item("conf"));
        SelectItem("conf");
        modals_->ChooseFile(QString::fromStdString(ini));
        Trigger("N2");
        Settle();
        // Exactly one child: the file went under the selected directory and nowhere else.
        QCOMPARE(ChildTexts(Item("conf")), QStringList{"settings.ini"});

        // The editor: the text page and the field page show the same lines; saving from the
        // field page writes its lines.
        SelectItem("settings.ini");
        // The text page shows the file without its final newline. After "note" is added on the
        // text page, the field page has three rows; row 1 holds key b, set to 3, and the saved
        // file must carry both edits, each line ending in a newline.
        modals_->Then([](QDialog* dialog) {
            auto* memo = dialog->findChild<QPlainTextEdit*>("Memo1");
            QCOMPARE(memo->toPlainText(), QString("a=1\nb=2"));
            memo->setPlainText("a=1\nb=2\nnote");
            dialog->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
            auto* grid = dialog->findChild<QTableWidget*>("ValueListEditor");
            QCOMPARE(grid->rowCount(), 3);
            QCOMPARE(grid->item(1, 0)->text(), QString("b"));
            grid->item(1, 1)->setText("3");
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        // Cleared first so the Modified check below proves the edit itself set the flag.
        form_->Document().Tree().SetModified(false);
        Trigger("mnuEditFile");
        // Read without Settle: the test expects the file written before trigger() returns.
        QCOMPARE(ReadFile(ini), std::string("a=1\nb=3\nnote\n"));
        QVERIFY(form_->Document().Tree().Modified());

        // Save without a path asks for one; the caption then names the package.
        modals_->ChooseFile(QString::fromStdString(package));
        // The tree has no package path yet, so Save asks for one; the queued path answers that
        // dialog.
        Click("btnSave");
        QVERIFY(modals_->Saw(QString::fromUtf8("保存成功!")));
        QVERIFY(form_->windowTitle().endsWith("[" + QString::fromStdString(package) + "]"));
        QVERIFY(!form_->Document().Tree().Modified());

        // Close empties the tree and drops the bracketed path from the caption.
        Click("btnClose");
        Settle();
        QVERIFY(!Item("user0"));
        QVERIFY(!form_->windowTitle().contains('['));

        modals_->ChooseFile(QString::fromStdString(package));
        Click("btnOpen");
        Settle();
        QVERIFY(Item("main.app"));
        QCOMPARE(ChildTexts(Item("conf")), QStringList{"settings.ini"});
        // After reopening, the node's local file is the one read from the package, so its bytes
        // prove the edit travelled through the package.
        QCOMPARE(ReadFile(LocalFileOf("settings.ini")), std::string("a=1\nb=3\nnote\n"));

        // Rename and remove, then save under another name and read it back.
        SelectItem("main.app");
        // The rename dialog shares the edtDir field and starts with the node's current name.
        modals_->Then([](QDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>("edtDir");
            QCOMPARE(name->text(), QString("main.app"));
            name->setText("renamed.app");
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        // N8 renames the selected node; N3 then removes the conf directory with its file.
        Trigger("N8");
        SelectItem("conf");
        Trigger("N3");
        Settle();
        QVERIFY(!Item("conf"));
        const std::string other = scratch_->File("other.pkg");
        modals_->ChooseFile(QString::fromStdString(other));
        // Save As writes the renamed tree to a new path; the reopen below checks that the rename
        // and the removal were stored.
        Click("btnSaveAs");
        Click("btnClose");
        modals_->ChooseFile(QString::fromStdString(other));
        Click("btnOpen");
        Settle();
        QVERIFY(Item("renamed.app"));
        QVERIFY(!Item("main.app"));
        QVERIFY(!Item("conf"));
        QVERIFY(modals_->Idle());
    }

    void fixedFramePartsStay()
    {
        // Removing fixed groups is refused: both stay in the tree.
        SelectItem(QString::fromUtf8("用户空间"));
        Trigger("N3");
        SelectItem(QString::fromUtf8("固件程序"));
        Trigger("N3");
        Settle();
        QVERIFY(Item(QString::fromUtf8("用户空间")));
        QVERIFY(Item(QString::fromUtf8("固件程序")));
        // Adding an application directory needs a user or application directory.
        Trigger("N4");
        // Texts holds exactly one entry, so the two removal attempts raised no message box.
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("请选择用户目录或应用程序目录。")});
    }

    void refusedFilesChangeNothing()
    {
        const std::string refused = scratch_->File("odd.bin");
        WriteFile(refused, SignedFileOfUnknownType());
        modals_->ChooseFile(QString::fromStdString(refused));
        Trigger("N2");
        // The refusal comes as a message box, and the user space group stays empty: not even user0
        // is made.
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("不允许加入该类型文件")});
        Settle();
        QCOMPARE(Item(QString::fromUtf8("用户空间"))->childCount(), 0);

        // An ordinary file needs a directory to go into.
        modals_->Clear();
        const std::string note = scratch_->File("note.txt");
        WriteFile(note, "x");
        // A firmware group is not a directory an ordinary file may go into.
        SelectItem(QString::fromUtf8("固件程序"));
        modals_->ChooseFile(QString::fromStdString(note));
        Trigger("N2");
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("请选择正确目录,然后再添加文件.")});
    }

    void droppedFoldersBecomeApplicationDirectories()
    {
        const std::string app = scratch_->File("seed.app");
        WriteFile(app, ElfApplication(100));
        // Drops are handled after the event returns, so the test waits for the item instead of
        // checking at once.
        Drop(Tasks(), nullptr, {QString::fromStdString(app)});   // no target: user0 is made
        QVERIFY(WaitUntil([&] { return Item("seed.app") != nullptr; }, 2000));

        const std::string folder = scratch_->File("tools");
        WriteFile(folder + "/readme.txt", "r");
        WriteFile(folder + "/bin/run.app", ElfApplication(200));
        WriteFile(folder + "/data/deep/values.dat", "v");
        // On the firmware group a folder is ignored.
        Drop(Tasks(), Item(QString::fromUtf8("固件程序")), {QString::fromStdString(folder)});
        Settle();
        QVERIFY(!Item("tools"));

        // On user0 the folder becomes a directory with its whole tree below it.
        Drop(Tasks(), Item("user0"), {QString::fromStdString(folder)});
        QVERIFY(WaitUntil([&] { return Item("tools") != nullptr; }, 2000));
        Settle();
        QTreeWidgetItem* tools = Item("tools");
        QCOMPARE(ChildTexts(tools), (QStringList{"bin", "data", "readme.txt"}));
        QCOMPARE(ChildTexts(FindItem(Tasks(), "deep", tools)), QStringList{"values.dat"});
        QCOMPARE(ChildTexts(FindItem(Tasks(), "bin", tools)), QStringList{"run.app"});
        // Both the dropped folder and a nested level are expanded after the drop.
        QVERIFY(tools->isExpanded());
        QVERIFY(FindItem(Tasks(), "deep", tools)->isExpanded());
    }

    void droppedFolderWithThousandsOfFiles()
    {
        const std::string app = scratch_->File("seed.app");
        WriteFile(app, ElfApplication(100));
        modals_->ChooseFile(QString::fromStdString(app));
        // Adds the application first so user0 exists as a drop target.
        Trigger("N2");
        const std::string folder = scratch_->File("many");
        // Enough files that adding them takes noticeable time, long enough for the timer check to
        // mean something.
        constexpr int kFiles = 3000;
        for (int i = 0; i < kFiles; ++i)
            WriteFile(folder + "/f" + std::to_string(i) + ".dat", std::to_string(i));
        // Timers keep running while the files are added: the window is not frozen meanwhile.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        QElapsedTimer clock;
        clock.start();
        // The timer runs at 50 ms, so a free event loop gives about 20 ticks a second.
        ticker.start(50);
        Drop(Tasks(), Item("user0"), {QString::fromStdString(folder)});
        QVERIFY(WaitUntil([&] { QTreeWidgetItem* many = Item("many");
                                // Waits up to 60 s until every file sits under the folder's item.
                                return many && many->childCount() == kFiles; }, 60000));
        const qint64 elapsedMs = clock.elapsed();
        ticker.stop();
        qInfo("%d files added in %lld ms, %d timer ticks meanwhile", kFiles,
              static_cast<long long>(elapsedMs), ticks);
        // Requires one tick per 400 ms on average, an eighth of the nominal rate: if adding took
        // 4000 ms, at least 10 ticks must have arrived.
        QVERIFY(ticks >= elapsedMs / 400);
        Settle();
        QCOMPARE(Item("many")->childCount(), kFiles);
        // Adding thousands of files raises no message box.
        QVERIFY(modals_->Boxes().empty());
    }

    void droppedPackageAsksBeforeReplacingChanges()
    {
        const std::string app = scratch_->File("keep.app");
        WriteFile(app, ElfApplication(300));
        modals_->ChooseFile(QString::fromStdString(app));
        Trigger("N2");
        const std::string package = scratch_->File("drop.pkg");
        modals_->ChooseFile(QString::fromStdString(package));
        // Saves a package that holds keep.app; closing then leaves an empty tree.
        Click("btnSaveAs");
        Click("btnClose");
        WriteFile(scratch_->File("other.app"), ElfApplication(50));
        modals_->ChooseFile(QString::fromStdString(scratch_->File("other.app")));
        // The tree now holds an unsaved change, so opening a package must ask first.
        Trigger("N2");   // unsaved change
        modals_->Clear();

        // Answering no keeps the tree as it was: other.app is still there.
        modals_->AnswerQuestions(false);
        Drop(Tasks(), nullptr, {QString::fromStdString(package)});
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 2000));
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("之前的文件未保存，是否继续？")});
        Settle();
        QVERIFY(Item("other.app"));

        modals_->AnswerQuestions(true);
        // Answering yes replaces the tree with the package's contents.
        Drop(Tasks(), nullptr, {QString::fromStdString(package)});
        QVERIFY(WaitUntil([&] { return Item("keep.app") != nullptr; }, 2000));
        QVERIFY(!Item("other.app"));
    }

    void namesAreDecodedForDisplay()
    {
        // A name made on a Chinese Windows system arrives as GB18030 bytes ("测试.ini").
        const std::string app = scratch_->File("base.app");
        WriteFile(app, ElfApplication(100));
        modals_->ChooseFile(QString::fromStdString(app));
        Trigger("N2");
        const std::string gbName = scratch_->File("\xB2\xE2\xCA\xD4.ini");
        WriteFile(gbName, "a=1\n");
        auto* view = static_cast<TaskTreeView*>(Tasks());
        TASK_NODE* user0 = view->NodeOf(Item("user0"));
        // Calls the tree directly with the raw byte path, past the file dialog; the item must then
        // show the name decoded.
        QVERIFY(form_->Document().Tree().AddFileToTree(user0, gbName));
        Settle();
        QVERIFY(Item(QString::fromUtf8("测试.ini")));

        // The clear-data mark of a user directory shows after its name.
        SelectItem("user0");
        // The mark shows as a suffix in the item's text, so the item is found under its new text
        // and gets its plain name back after mnuNoClearData.
        Trigger("mnuClearData");
        QVERIFY(Item(QString::fromUtf8("user0 [清除数据]")));
        SelectItem(QString::fromUtf8("user0 [清除数据]"));
        Trigger("mnuNoClearData");
        QVERIFY(Item("user0"));
    }

    void exportCopiesTheLocalFile()
    {
        const std::string ini = scratch_->File("cfg.ini");
        const std::string app = scratch_->File("a.app");
        WriteFile(ini, "k=v\n");
        WriteFile(app, ElfApplication(100));
        modals_->ChooseFile(QString::fromStdString(app));
        Trigger("N2");
        SelectItem("user0");
        modals_->ChooseFile(QString::fromStdString(ini));
        Trigger("N2");
        SelectItem("cfg.ini");
        const std::string target = scratch_->File("exported.ini");
        // The target already holds other bytes, so the exact comparison proves the export
        // overwrote them.
        WriteFile(target, "old content");
        modals_->ChooseFile(QString::fromStdString(target));
        // N5 exports the selected node's local file to the chosen path.
        Trigger("N5");
        QVERIFY(modals_->Saw(QString::fromUtf8("保存成功!")));
        QCOMPARE(ReadFile(target), std::string("k=v\n"));
    }
};

// QTEST_MAIN makes the application object and runs the slots in declaration order.
QTEST_MAIN(PackageTest)
#include "package_test.moc"
