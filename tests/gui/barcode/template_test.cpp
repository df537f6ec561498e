// The barcode template page in the main window: a template file loaded and shown, parameters
// edited, records of a workbook (written by python3-xlwt) stepped through, a download to the
// simulated barcode device, the batch over it, and refused inputs.
#include "guitestkit.h"

#include "ui/barcode/barcodedevicepage.h"
#include "ui/shell/mainform.h"
#include "unit/barcode/barcodetestkit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace guitest;

namespace {

// Turns UTF-8 literals into QString for comparison with the page's texts.
QString Chinese(const char* text)
{
    return QString::fromUtf8(text);
}

std::string TemplateText()
{
    // Template T1 with layout <qr/>, display names for two keys and values for three; __footer__
    // has no display name, so the grid shows its key instead.
    return barcodetest::TemplateFile("T1", "<qr/>", {{"__mech_id__", "MID"}, {"__title__", "Title"}},
                                     {{"__mech_id__", "100"}, {"__title__", "Hello"}, {"__footer__", "Bye"}});
}

} // namespace

class BarcodeTemplateTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;

    // The port is chosen before the barcode tab is shown; Clear drops any box raised while the
    // window opened.
    std::unique_ptr<TfrmMainForm> OpenPage(const QString& port = {})
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        if (!port.isEmpty()) {
            QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
            ports->setCurrentIndex(ports->findText(port));
        }
        QTabWidget* pages = form->Pages();
        QWidget* sheet = Find<QWidget>(form.get(), "tabBarcodeDevice");
        pages->setTabVisible(pages->indexOf(sheet), true);
        pages->setCurrentWidget(sheet);
        modals_->Clear();
        return form;
    }

    static BarcodeDevicePage* Page(TfrmMainForm& form) { return Find<BarcodeDevicePage>(&form, "BarcodeDevicePage"); }

    // Collects one column top to bottom; it expects an item in every row of that column.
    static QStringList Column(QTableWidget* grid, int column)
    {
        QStringList texts;
        for (int r = 0; r < grid->rowCount(); ++r)
            texts << grid->item(r, column)->text();
        return texts;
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

    void templateShownEditedAndFilledFromRecords()
    {
        const std::string file = scratch_->File("t1.bcd");
        WriteFile(file, TemplateText());
        auto form = OpenPage();
        modals_->ChooseFile(QString::fromStdString(file));
        // The load button opens the file dialog, which the modal driver answers with the template
        // path.
        Find<QPushButton>(form.get(), "btnTemplateLoad")->click();
        QVERIFY(WaitUntil([&] { return modals_->Idle(); }, 3000));
        auto* templates = Find<QComboBox>(form.get(), "cobTemplate");
        QCOMPARE(templates->count(), 1);
        QCOMPARE(templates->currentText(), QString("T1"));
        QCOMPARE(Find<QPlainTextEdit>(form.get(), "memTemplate")->toPlainText(), QString("<template><qr/></template>"));
        auto* grid = Find<QTableWidget>(form.get(), "vleBarcodeParams");
        // Rows follow the template's keys; __footer__ appears under its key because it has no
        // display name.
        QCOMPARE(Column(grid, 0), (QStringList{"MID", "Title", "__footer__"}));
        QCOMPARE(Column(grid, 1), (QStringList{"100", "Hello", "Bye"}));

        // An edited value goes into the template's parameter set.
        grid->item(1, 1)->setText("Shop & Co");
        // An edited cell is written back as escaped XML: "&" is stored as "&amp;".
        QVERIFY(Page(*form)->Templates()[0].paramXml.find("<__title__>Shop &amp; Co</__title__>") != std::string::npos);

        // No records yet: navigation and batch are off.
        QVERIFY(!Find<QPushButton>(form.get(), "btnNext")->isEnabled());
        QVERIFY(!Find<QPushButton>(form.get(), "btnBarcodeBatch")->isEnabled());

        officetest::ScratchDir dir;
        const std::string records = scratch_->File("records.xls");
        // Sheet T1 has a header row of display names and four records, so the count reads four.
        QVERIFY(barcodetest::WriteXls(dir, records, {{"T1", {{"MID", "Title"}, {"m1", "t1"}, {"m2", "t2"},
                                                             {"m3", "t3"}, {"m4", "t4"}}}}));
        modals_->ChooseFile(QString::fromStdString(records));
        Find<QPushButton>(form.get(), "btnLoadData")->click();
        QVERIFY(WaitUntil([&] { return modals_->Idle(); }, 3000));
        QCOMPARE(Find<QLabel>(form.get(), "labBarcodeRecno")->text(), Chinese("第1笔"));
        QCOMPARE(Find<QLabel>(form.get(), "labBarcodeCount")->text(), Chinese("共4笔"));
        // Columns are matched by display name; __footer__ has no column in the sheet, so its value
        // is empty.
        QCOMPARE(Column(grid, 1), (QStringList{"m1", "t1", ""}));
        // At record 1, First is off while Next and the batch are on.
        QVERIFY(!Find<QPushButton>(form.get(), "btnFirst")->isEnabled());
        QVERIFY(Find<QPushButton>(form.get(), "btnNext")->isEnabled());
        QVERIFY(Find<QPushButton>(form.get(), "btnBarcodeBatch")->isEnabled());

        Find<QPushButton>(form.get(), "btnLast")->click();
        QCOMPARE(Column(grid, 1), (QStringList{"m4", "t4", ""}));
        // At the last record, Next is off and Previous is on.
        QVERIFY(!Find<QPushButton>(form.get(), "btnNext")->isEnabled());
        QVERIFY(Find<QPushButton>(form.get(), "btnPrevious")->isEnabled());

        // Record 5 of 4 changes nothing and puts the focus back into the box.
        auto* jump = Find<QLineEdit>(form.get(), "edtJump");
        // Record 5 of 4 is refused: the position and values stay at record 4 and the focus returns
        // to the jump box.
        jump->setText("5");
        Find<QPushButton>(form.get(), "btnJump")->click();
        QCOMPARE(Find<QLabel>(form.get(), "labBarcodeRecno")->text(), Chinese("第4笔"));
        QCOMPARE(Column(grid, 1), (QStringList{"m4", "t4", ""}));
        QCOMPARE(jump->window()->focusWidget(), static_cast<QWidget*>(jump));
        jump->setText("2");
        Find<QPushButton>(form.get(), "btnJump")->click();
        // A record inside the range is shown at once.
        QCOMPARE(Column(grid, 1), (QStringList{"m2", "t2", ""}));

        // The batch template workbook: row 1 the display names, row 2 the current values.
        const std::string exported = scratch_->File("BatchTemplate.xls");
        QVERIFY(Page(*form)->ExportBatchTemplate(QString::fromStdString(exported)));
        const nlohmann::json book = barcodetest::ReadXls(dir, exported);
        // The exported sheet holds the display names in row one and record 2's values in row two,
        // with __footer__ empty.
        QCOMPARE(QString::fromStdString(book["T1"].dump()),
                 QString::fromStdString(nlohmann::json({{"MID", "Title", "__footer__"}, {"m2", "t2", ""}}).dump()));

        // Clearing empties the template list, resets the count to zero and turns the batch off.
        Find<QPushButton>(form.get(), "btnTemplateClear")->click();
        QCOMPARE(templates->count(), 0);
        QCOMPARE(Find<QLabel>(form.get(), "labBarcodeCount")->text(), Chinese("共0笔"));
        QVERIFY(!Find<QPushButton>(form.get(), "btnBarcodeBatch")->isEnabled());
    }

    void brokenTemplatesAreRefusedWithTheirReason()
    {
        auto form = OpenPage();
        const struct {
            const char* name;
            std::string text;
        } cases[] = {{"broken.bcd", "<barcode><name>T</name><template></barcode>"},
                     {"other.bcd", "<templates><name>T</name></templates>"}};
        for (const auto& c : cases) {
            const std::string file = scratch_->File(c.name);
            WriteFile(file, c.text);
            modals_->Clear();
            // Each load fails with exactly one box that names the file, and the list stays empty.
            QVERIFY(!Page(*form)->LoadTemplateFile(QString::fromStdString(file)));
            QCOMPARE(modals_->Boxes().size(), size_t(1));
            QVERIFY2(modals_->Boxes()[0].text.contains(QString::fromUtf8(c.name)), qPrintable(modals_->Boxes()[0].text));
            QCOMPARE(Find<QComboBox>(form.get(), "cobTemplate")->count(), 0);
        }
        // Downloading with nothing listed says so and opens no connection.
        modals_->Clear();
        // With no template listed, the download only reports that there is no data to download.
        Find<QPushButton>(form.get(), "btnBarcodeDownload")->click();
        QVERIFY(modals_->Saw(Chinese("没有下载数据")));
    }

    void batchStopsWhenAsked()
    {
        // No barcode device anywhere: the batch waits for one until the operator stops it.
        const std::string file = scratch_->File("t3.bcd");
        // T3 has no layout and an empty value for its one key.
        WriteFile(file, barcodetest::TemplateFile("T3", "", {{"__mech_id__", "MID"}}, {{"__mech_id__", ""}}));
        auto form = OpenPage();
        BarcodeDevicePage* page = Page(*form);
        QVERIFY(page->LoadTemplateFile(QString::fromStdString(file)));
        officetest::ScratchDir dir;
        const std::string records = scratch_->File("three.xls");
        QVERIFY(barcodetest::WriteXls(dir, records, {{"T3", {{"MID"}, {"1"}, {"2"}, {"3"}}}}));
        QVERIFY(page->LoadDataFile(QString::fromStdString(records)));
        // WorkEnded carries a success flag first and a text second; the batch tests wait on its
        // count.
        QSignalSpy ended(page, &BarcodeDevicePage::WorkEnded);
        auto* batch = Find<QPushButton>(form.get(), "btnBarcodeBatch");
        // The batch starts at once and locks the data load, but its own button stays enabled so it
        // can stop the run.
        batch->click();
        QVERIFY(page->Working());
        QVERIFY(!Find<QPushButton>(form.get(), "btnLoadData")->isEnabled());
        QVERIFY(batch->isEnabled());
        // The second click stops the waiting batch, which ends once with a false flag and restores
        // the button text.
        batch->click();
        QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 20000));
        QVERIFY(!ended[0][0].toBool());
        QCOMPARE(batch->text(), Chinese("批量下载"));
        QVERIFY(Find<QPushButton>(form.get(), "btnLoadData")->isEnabled());
        // Nothing was served: no result workbook, no archive, no folder left.
        const fs::path certs = scratch_->Home() / "Certs";
        // The certificate folder is either absent or empty after a stopped batch.
        QVERIFY(!fs::exists(certs) || fs::is_empty(certs));
    }

    void downloadAndBatchReachTheDevice()
    {
        SimulatedTerminal terminal({"--barcode-device", "--sn", "GUI001"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        const std::string file = scratch_->File("t2.bcd");
        // No layout: no card is needed.
        WriteFile(file, barcodetest::TemplateFile("T2", "", {{"__mech_id__", "MID"}}, {{"__mech_id__", "555"}}));
        auto form = OpenPage(terminal.PortName());
        BarcodeDevicePage* page = Page(*form);
        QVERIFY(page->LoadTemplateFile(QString::fromStdString(file)));
        // Picks entry 2 of the export type box; with it the certificate is filed as Certs/555.cer,
        // named after the MID value.
        Find<QComboBox>(form.get(), "cbbExpPubType")->setCurrentIndex(2);

        QSignalSpy ended(page, &BarcodeDevicePage::WorkEnded);
        Find<QPushButton>(form.get(), "btnBarcodeDownload")->click();
        QVERIFY(page->Working());
        // The download button stays locked until WorkEnded arrives.
        QVERIFY(!Find<QPushButton>(form.get(), "btnBarcodeDownload")->isEnabled());
        QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 20000));
        QVERIFY2(ended[0][0].toBool(), qPrintable(ended[0][1].toString()));
        QVERIFY(modals_->Saw(Chinese("下载成功")));
        QVERIFY(fs::exists(scratch_->Home() / "Certs" / "555.cer"));
        QVERIFY(Find<QPlainTextEdit>(form.get(), "memBarcodeLog")->toPlainText().contains(Chinese("正在下载中...")));
        QVERIFY(Find<QPushButton>(form.get(), "btnBarcodeDownload")->isEnabled());

        // Refresh: the list becomes what the device holds, read back without a layout.
        Find<QPushButton>(form.get(), "sbRefresh")->click();
        QVERIFY(WaitUntil([&] { return ended.count() == 2; }, 20000));
        QVERIFY2(ended[1][0].toBool(), qPrintable(ended[1][1].toString()));
        QCOMPARE(Find<QComboBox>(form.get(), "cobTemplate")->currentText(), QString("T2"));
        QVERIFY(page->Templates()[0].templateXml.empty());
        QCOMPARE(Find<QTableWidget>(form.get(), "vleBarcodeParams")->item(0, 1)->text(), QString("555"));

        // The batch: one record for the one device, then the batch ends by itself.
        officetest::ScratchDir dir;
        const std::string records = scratch_->File("one.xls");
        // One record for the one simulated device, so the batch ends without a stop.
        QVERIFY(barcodetest::WriteXls(dir, records, {{"T2", {{"MID"}, {"777"}}}}));
        QVERIFY(page->LoadDataFile(QString::fromStdString(records)));
        modals_->Clear();
        auto* batch = Find<QPushButton>(form.get(), "btnBarcodeBatch");
        batch->click();
        // While the batch runs, the button offers to stop it; its text returns once the batch
        // ends.
        QCOMPARE(batch->text(), Chinese("停止批量"));
        QVERIFY(WaitUntil([&] { return ended.count() == 3; }, 30000));
        QVERIFY2(ended[2][0].toBool(), qPrintable(ended[2][1].toString()));
        QCOMPARE(batch->text(), Chinese("批量下载"));
        // On success the second WorkEnded argument is the archive's path; a workbook with the same
        // base name and .xls lies beside it.
        const QString zip = ended[2][1].toString();
        QVERIFY2(zip.endsWith(".zip") && QFile::exists(zip), qPrintable(zip));
        const nlohmann::json entries = barcodetest::ReadZip(dir, zip.toStdString());
        QVERIFY(entries.is_object() && entries.contains("777.cer"));
        QVERIFY(QFile::exists(zip.left(zip.size() - 4) + ".xls"));
    }

    void batchThatReadTheTemplatesKeepsThemListed()
    {
        // No template loaded: the batch reads the list from the first terminal, and the page
        // shows that list afterwards, ready for "下载".
        const std::string params = scratch_->File("t4.txt");
        // The template's parameter file held by the simulated device: one key __mech_id__ named
        // MID, with the value "held".
        WriteFile(params, "<param_info><params><p><key>__mech_id__</key><name>MID</name></p></params>"
                          "</param_info><param><__mech_id__>held</__mech_id__></param>");
        SimulatedTerminal terminal({"--barcode-device", "--sn", "GUI004", "--barcode-template", "T4=" + params});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenPage(terminal.PortName());
        BarcodeDevicePage* page = Page(*form);
        officetest::ScratchDir dir;
        const std::string records = scratch_->File("t4.xls");
        QVERIFY(barcodetest::WriteXls(dir, records, {{"T4", {{"MID"}, {"404"}}}}));
        QVERIFY(page->LoadDataFile(QString::fromStdString(records)));
        auto* templates = Find<QComboBox>(form.get(), "cobTemplate");
        // Records are loaded while the template list is still empty.
        QCOMPARE(templates->count(), 0);

        QSignalSpy ended(page, &BarcodeDevicePage::WorkEnded);
        Find<QPushButton>(form.get(), "btnBarcodeBatch")->click();
        QVERIFY(WaitUntil([&] { return ended.count() == 1; }, 30000));
        QVERIFY2(ended[0][0].toBool(), qPrintable(ended[0][1].toString()));
        // After the batch, the list holds T4 read from the device, and it stays listed.
        QCOMPARE(templates->count(), 1);
        QCOMPARE(templates->currentText(), QString("T4"));

        modals_->Clear();
        Find<QPushButton>(form.get(), "btnBarcodeDownload")->click();
        // Because T4 is now listed, the download runs instead of reporting that there is no data,
        // and it ends with a second success.
        QVERIFY(!modals_->Saw(Chinese("没有下载数据")));
        QVERIFY(WaitUntil([&] { return ended.count() == 2; }, 20000));
        QVERIFY2(ended[1][0].toBool(), qPrintable(ended[1][1].toString()));
    }
};

QTEST_MAIN(BarcodeTemplateTest)
#include "template_test.moc"
