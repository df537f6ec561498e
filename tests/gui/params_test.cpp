// The application parameter page against the simulated terminal: tabs for the package's
// parameter files, editing with the keyboard rules, invalid and read-only rows shown plainly,
// and the download of the edited files, which the terminal receives byte for byte.
#include "guitestkit.h"

#include "package/packagedocument.h"
#include "ui/shell/mainform.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace guitest;

namespace {

// Lets a PackageDocument run without dialogs: every question is answered yes, errors are collected
// for MakePackage to check, and information is dropped.
class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowInformation(const std::string&) override {}
    std::vector<std::string> errors;
};

// GB18030 with CRLF: "北京" is B1B1 BEA9, "中文" D6D0 CEC4.
const std::string kPosValues =
    "NAME=abc\r\n"
    "SECRET=k1\r\n"
    "FLAG=1\r\n"
    "MODE=02\r\n"
    "PICK=X\r\n"
    "COUNT=7\r\n"
    "KEY=\r\n"
    "MODEL=T1\r\n"
    "BAD=zz\r\n"
    "CITY=\xB1\xB1\xBE\xA9\r\n";
const std::string kPosDefinitions =
    "&.\r\n"
    "NAME=STRING[2,5]\r\n"
    "SECRET=HIDE\r\n"
    "FLAG=BOOLEAN[1,0]\r\n"
    "MODE=SELECT[A=01,B=02]\r\n"
    "PICK=SELECT[X,Y]\r\n"
    "COUNT=INT[1,300]\r\n"
    "KEY=HEX[0,8]\r\n"
    "MODEL=READ_ONLY\r\n"
    "BAD=FLOAT[1]\r\n"
    "CITY=STRING[0,4]\r\n";
// Has "&." and so gets a tab; it uses LF endings and must come back unchanged.
const std::string kOtherFile = "A=1\nB=two\n&.\nA=INT[0,9]\n";
// Has no "&." line, so it gets no tab.
const std::string kReadme = "not=a parameter file\n";

bool MakePackage(const Scratch& scratch, const std::string& path)
{
    QuietUi ui;
    PackageDocument document(ui);
    TaskTree& tree = document.Tree();
    TASK_NODE* user = tree.EnsureUserDirectory(1000, 0);
    // The explicit pair type on the first element sets the list's element type. The order here
    // gives the tab order pos.txt, other.txt, with readme skipped.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"pos.txt", kPosValues + kPosDefinitions},
                                      {"readme.txt", kReadme},
                                      {"other.txt", kOtherFile}}) {
        std::string file = scratch.File(name);
        WriteFile(file, bytes);
        TaskFile entry;
        entry.path = file;
        entry.name = name;
        // Stops at the first file the tree will not place.
        if (!tree.PlaceFile(user, entry))
            return false;
    }
    // The package counts as made only if saving succeeded and no error was shown.
    return document.SavePackage(path) && ui.errors.empty();
}

// The file the simulated terminal stored under dir with this file name, or "".
std::string StoredFile(const fs::path& dir, const std::string& name)
{
    std::error_code ec;
    // Searches the whole store, so the terminal's folder layout does not matter. With ec set the
    // loop runs zero times when the store cannot be read, and "" comes back.
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().filename() == name)
            return ReadFile(entry.path().string());
    return {};
}

void TypeText(QWidget* editor, const QString& text)
{
    for (const QChar c : text) {
        // Key code 0 with only the text, like input-method input, so non-Latin characters reach
        // the editor's per-character rules. No release events are sent.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(editor, &press);
    }
}

// The start/stop button's idle text; it shows again once a download has ended.
const QString kStart = QString::fromUtf8("开始下载(&S)");

} // namespace

class ParamsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::string package_;

    // Opens the package in a fresh form, picks the port whose name matches the simulated terminal,
    // and shows the hidden parameter tab. Messages from opening are cleared so each test sees only
    // its own.
    std::unique_ptr<TfrmMainForm> OpenOnParamPage(const SimulatedTerminal& terminal)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        form->OpenPackageFile(package_);
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        QTabWidget* pages = form->Pages();
        QWidget* sheet = Find<QWidget>(form.get(), "tabParam");
        pages->setTabVisible(pages->indexOf(sheet), true);
        pages->setCurrentWidget(sheet);
        modals_->Clear();
        return form;
    }

    // The grid of the tab currently shown in pcAppParams.
    static QTableWidget* Grid(TfrmMainForm& form)
    {
        auto* tabs = Find<QTabWidget>(&form, "pcAppParams");
        return tabs->currentWidget()->findChild<QTableWidget*>("ValueListEditor");
    }

    static int RowOf(QTableWidget* grid, const QString& name)
    {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0)->text() == name)
                return r;
        // -1 when no row has that key, as for a hidden key.
        return -1;
    }

    // Opens the editor of the named row with F2.
    template <typename Editor>
    static Editor* OpenEditor(QTableWidget* grid, const QString& name)
    {
        // Editors closed before are deleted later: let them go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        grid->setCurrentCell(RowOf(grid, name), 1);
        // F2 opens the cell's editor. findChild gives null when the row takes none, which the
        // MODEL check relies on.
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = grid->findChild<Editor*>("edtParamValue");
        // The view opens an editor with its text selected; typing goes after it here.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            QTest::keyClick(line, Qt::Key_End);
        return editor;
    }

    static void Choose(QTableWidget* grid, const QString& name, const QString& display)
    {
        auto* list = OpenEditor<QComboBox>(grid, name);
        QVERIFY2(list, qPrintable(name));
        // Fails the test when the list has no such entry.
        list->setCurrentIndex(list->findText(display));
        QVERIFY(list->currentIndex() >= 0);
        // Return commits the choice; the tests expect the current row to move to the next one.
        QTest::keyClick(list, Qt::Key_Return);
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        package_ = scratch_->File("params.pkg");
        QVERIFY(MakePackage(*scratch_, package_));
    }

    void cleanup()
    {
        modals_.reset();
        scratch_.reset();
    }

    void editedValuesReachTheTerminalByteForByte()
    {
        const fs::path store = scratch_->Tmp() / "store";
        fs::create_directories(store);
        // The terminal stores received files under store, where StoredFile looks for them.
        SimulatedTerminal terminal({"--store", store.string()});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenOnParamPage(terminal);

        // One tab per parameter file; the file without "&." has none.
        auto* tabs = Find<QTabWidget>(form.get(), "pcAppParams");
        // Three files were packed, but only the two with "&." get tabs.
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QString("pos.txt"));
        QCOMPARE(tabs->tabText(1), QString("other.txt"));
        QVERIFY(tabs->isVisible());
        QVERIFY(!Find<QPlainTextEdit>(form.get(), "memParamDesc")->isVisible());

        QTableWidget* grid = Grid(*form);
        QCOMPARE(grid->rowCount(), 9);   // SECRET is hidden
        QCOMPARE(RowOf(grid, "SECRET"), -1);
        // FLAG=1 with BOOLEAN[1,0] shows as the first choice, MODE's stored 02 shows as B, and the
        // CITY bytes show decoded.
        QCOMPARE(grid->item(RowOf(grid, "FLAG"), 1)->text(), QString::fromUtf8("是"));
        QCOMPARE(grid->item(RowOf(grid, "MODE"), 1)->text(), QString("B"));
        QCOMPARE(grid->item(RowOf(grid, "CITY"), 1)->text(), QString::fromUtf8("北京"));
        // The malformed definition: read-only with its reason, and a message for its line.
        QTableWidgetItem* bad = grid->item(RowOf(grid, "BAD"), 1);
        QVERIFY(!(bad->flags() & Qt::ItemIsEditable));
        QVERIFY2(bad->toolTip().contains("FLOAT"), qPrintable(bad->toolTip()));
        auto* messages = tabs->currentWidget()->findChild<QListWidget*>("lstParamMessages");
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->item(0)->text(), QString::fromUtf8("第20行: 未知的参数类型\"FLOAT\""));

        // STRING[2,5]: Enter on one character stays; the sixth character is refused.
        auto* line = OpenEditor<QLineEdit>(grid, "NAME");
        QVERIFY(line);
        // From "abc" with the cursor at the end, three Backspaces leave the field empty; "a" alone
        // is below the minimum of 2.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(line, Qt::Key_Backspace);
        TypeText(line, "a");
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(grid->currentRow(), RowOf(grid, "NAME"));
        // Enter on an invalid value keeps both the row and its editor open.
        QVERIFY(grid->findChild<QLineEdit*>("edtParamValue"));
        TypeText(line, QString::fromUtf8("中文bcd"));
        // Of "中文bcd" only "中文bc" fits: the limit of 5 counts characters, not bytes, since "a中文bc"
        // is 5 characters but 7 GB18030 bytes.
        QCOMPARE(line->text(), QString::fromUtf8("a中文bc"));
        QTest::keyClick(line, Qt::Key_Return);
        // The next row after NAME is FLAG, because SECRET's row is hidden.
        QCOMPARE(grid->currentRow(), RowOf(grid, "FLAG"));

        Choose(grid, "FLAG", QString::fromUtf8("否"));
        QCOMPARE(grid->currentRow(), RowOf(grid, "MODE"));
        Choose(grid, "MODE", "A");
        // PICK's choices carry no "=", so the shown text Y is also the stored value.
        Choose(grid, "PICK", "Y");
        QCOMPARE(grid->item(RowOf(grid, "MODE"), 1)->text(), QString("A"));

        // INT[1,300]: a digit that passes the maximum is refused.
        line = OpenEditor<QLineEdit>(grid, "COUNT");
        QTest::keyClick(line, Qt::Key_Backspace);
        TypeText(line, "456");
        // From an empty field, "4" and "45" stay within 300, but "456" does not, so the 6 is
        // dropped.
        QCOMPARE(line->text(), QString("45"));
        QTest::keyClick(line, Qt::Key_Return);
        // HEX: upper case, hexadecimal digits only.
        line = OpenEditor<QLineEdit>(grid, "KEY");
        TypeText(line, "aXb");
        // a becomes A, X is dropped, b becomes B.
        QCOMPARE(line->text(), QString("AB"));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(grid->currentRow(), RowOf(grid, "MODEL"));
        // READ_ONLY takes no editor; Enter moves on.
        QVERIFY(!OpenEditor<QLineEdit>(grid, "MODEL"));
        // Without an editor, Return on the grid itself moves to the next row.
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(grid->currentRow(), RowOf(grid, "BAD"));

        Find<QPushButton>(form.get(), "btnDownloadAppParam")->click();
        QPushButton* start = Find<QPushButton>(form.get(), "btnStartStop");
        // Waits up to 30 s for a status beginning with the download word and for the button to
        // show its idle text again.
        QVERIFY(WaitUntil([&] { return StatusText(*form).startsWith(QString::fromUtf8("下载")) &&
                                       start->text() == kStart; },
                          30000));
        QVERIFY2(StatusText(*form).startsWith(QString::fromUtf8("下载成功")),
                 qPrintable(StatusText(*form)));

        // Hidden rows are written first, then the visible rows in grid order; untouched values,
        // the CRLF endings and the definitions come back as they were.
        const std::string expected = "SECRET=k1\r\n"
                                     "NAME=a\xD6\xD0\xCE\xC4" "bc\r\n"
                                     "FLAG=0\r\n"
                                     "MODE=01\r\n"
                                     "PICK=Y\r\n"
                                     "COUNT=45\r\n"
                                     "KEY=AB\r\n"
                                     "MODEL=T1\r\n"
                                     "BAD=zz\r\n"
                                     "CITY=\xB1\xB1\xBE\xA9\r\n" + kPosDefinitions;
        QCOMPARE(StoredFile(store, "pos.txt"), expected);
        // Unedited files reach the terminal unchanged, LF endings included.
        QCOMPARE(StoredFile(store, "other.txt"), kOtherFile);
        QCOMPARE(StoredFile(store, "readme.txt"), kReadme);
        // The tabs show the written file again, unedited.
        QCOMPARE(Grid(*form)->item(RowOf(Grid(*form), "FLAG"), 1)->text(), QString::fromUtf8("否"));
    }

    void invalidEditStopsTheDownload()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenOnParamPage(terminal);
        QTableWidget* grid = Grid(*form);
        auto* line = OpenEditor<QLineEdit>(grid, "NAME");
        QVERIFY(line);
        // From "abc", two Backspaces leave "a", below STRING[2,5]'s minimum.
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(line, Qt::Key_Backspace);
        // Leaving the row commits the one-character value, which is shown invalid.
        grid->setCurrentCell(RowOf(grid, "CITY"), 1);
        QTableWidgetItem* name = grid->item(RowOf(grid, "NAME"), 1);
        QCOMPARE(name->text(), QString("a"));
        // A red-dominant background marks the invalid cell.
        QVERIFY(name->background().color().red() > name->background().color().green());
        QVERIFY(!name->toolTip().isEmpty());

        Find<QPushButton>(form.get(), "btnDownloadAppParam")->click();
        QVERIFY(WaitUntil([&] { return !modals_->Boxes().empty(); }, 5000));
        QCOMPARE(modals_->Boxes().back().caption, QString::fromUtf8("错误"));
        QVERIFY2(modals_->Boxes().back().text.contains(QString::fromUtf8("第1行")),
                 qPrintable(modals_->Boxes().back().text));
        QTest::qWait(300);
        // After a short wait, still no frame has reached the terminal: the check stops the
        // download before anything is sent.
        QCOMPARE(terminal.Process().Frames().size(), size_t(0));
        // The node file was not written.
        PackageDocument& document = form->Document();
        TASK_NODE* user = TaskTree::FindChildByName(document.Tree().UserSpaceNode(), "user0");
        QVERIFY(user);
        TASK_NODE* pos = TaskTree::FindChildByName(user, "pos.txt");
        QVERIFY(pos);
        QCOMPARE(ReadFile(pos->data.path), kPosValues + kPosDefinitions);
    }

    // Without an opened package there are no tabs, and the help text that lists the definition
    // forms shows instead.
    void withoutParameterFilesTheHelpShows()
    {
        SimulatedTerminal terminal;
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QTabWidget* pages = form->Pages();
        QWidget* sheet = Find<QWidget>(form.get(), "tabParam");
        pages->setTabVisible(pages->indexOf(sheet), true);
        pages->setCurrentWidget(sheet);
        QCOMPARE(Find<QTabWidget>(form.get(), "pcAppParams")->count(), 0);
        QVERIFY(!Find<QTabWidget>(form.get(), "pcAppParams")->isVisible());
        auto* help = Find<QPlainTextEdit>(form.get(), "memParamDesc");
        QVERIFY(help->isVisible());
        QVERIFY(help->toPlainText().contains("SELECT["));
        // Opening a package and coming back to the page builds its tabs.
        pages->setCurrentIndex(0);
        form->OpenPackageFile(package_);
        pages->setCurrentWidget(sheet);
        QCOMPARE(Find<QTabWidget>(form.get(), "pcAppParams")->count(), 2);
    }
};

// Makes the application object and runs the slots in order.
QTEST_MAIN(ParamsTest)
#include "params_test.moc"
