/*
 * Edits barcode-device templates and downloads them to a terminal. Templates are read from a file
 * and listed in a combo box, with their XML and a table of editable parameters. A data file
 * supplies numbered records, and ShowRecord applies one record into the templates. A download
 * either runs once, on a worker thread over the window's link, or as a batch over the records
 * through BarcodeBatch, which calls back RecordShown, DeviceDone, BatchEnded and Log. Every worker
 * result is posted to the user-interface thread. SetWorking disables the editing controls and the
 * download page's start button from the start of a job until it ends.
 */
#include "ui/barcode/barcodedevicepage.h"

#include "auth/authcard.h"
#include "barcode/barcodeauth.h"
#include "barcode/barcodedownload.h"
#include "barcode/barcodeparams.h"
#include "barcode/barcodetransfer.h"
#include "barcode/batchtemplatebook.h"
#include "commands/handshake.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"
#include "ui/auth/cardwindow.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/downloadpage.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

using enum StringId;

namespace {

// These filters take the form "description|pattern" and are passed to the file dialogs.
const char* const kExcelFilter = "Excel Files(*.xls)|*.xls";
const char* const kBatchTemplateFilter = "Download Batch Template(*.xls)|*.xls";
const char* const kBootLogoFilter = "Boot Logo Icon(*.bmp)|*.bmp";

// The caption comes from FormText under the object name, so one key names the control and gives
// its text.
QPushButton* Button(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(FormText(name), parent);
    button->setObjectName(name);
    return button;
}

// Gives the UTF-8 bytes of a QString, used for paths and table texts handed to the core code.
std::string Std(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

BarcodeDevicePage::BarcodeDevicePage(TfrmMainForm& form, QWidget* parent) : QWidget(parent), form_(form)
{
    BuildControls();
    ShowRecordLabels();
}

BarcodeDevicePage::~BarcodeDevicePage()
{
    // Both the batch and the single worker call back into this page, so the batch is stopped and
    // joined and the worker joined before the page goes.
    if (batch_) {
        batch_->Stop();
        batch_->Join();
    }
    if (worker_.joinable())
        worker_.join();
}

BarcodeDevicePage* BarcodeDevicePage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    auto* page = new BarcodeDevicePage(form, sheet);
    page->setObjectName("BarcodeDevicePage");
    layout->addWidget(page);
    return page;
}

void BarcodeDevicePage::BuildControls()
{
    auto* grid = new QGridLayout(this);

    auto* templateBar = new QHBoxLayout;
    btnTemplateLoad_ = Button(this, "btnTemplateLoad");
    btnTemplateClear_ = Button(this, "btnTemplateClear");
    cobTemplate_ = new QComboBox(this);
    cobTemplate_->setObjectName("cobTemplate");
    btnExportTemp_ = Button(this, "btnExportTemp");
    sbRefresh_ = Button(this, "sbRefresh");
    for (QWidget* w : std::initializer_list<QWidget*>{btnTemplateLoad_, btnTemplateClear_, cobTemplate_, btnExportTemp_, sbRefresh_})
        templateBar->addWidget(w);
    grid->addLayout(templateBar, 0, 0);

    memTemplate_ = new QPlainTextEdit(this);
    memTemplate_->setObjectName("memTemplate");
    memTemplate_->setReadOnly(true);
    grid->addWidget(memTemplate_, 1, 0);

    vleBarcodeParams_ = new QTableWidget(0, 2, this);
    vleBarcodeParams_->setObjectName("vleBarcodeParams");
    vleBarcodeParams_->setHorizontalHeaderLabels({FormText("vleBarcodeParams.key"), FormText("vleBarcodeParams.value")});
    vleBarcodeParams_->horizontalHeader()->setStretchLastSection(true);
    vleBarcodeParams_->verticalHeader()->setVisible(false);
    grid->addWidget(vleBarcodeParams_, 2, 0);

    auto* dataBox = new QGroupBox(this);
    auto* dataLayout = new QGridLayout(dataBox);
    btnLoadData_ = Button(dataBox, "btnLoadData");
    btnFirst_ = Button(dataBox, "btnFirst");
    btnPrevious_ = Button(dataBox, "btnPrevious");
    btnNext_ = Button(dataBox, "btnNext");
    btnLast_ = Button(dataBox, "btnLast");
    edtJump_ = new QLineEdit(dataBox);
    edtJump_->setObjectName("edtJump");
    btnJump_ = Button(dataBox, "btnJump");
    labBarcodeRecno_ = new QLabel(dataBox);
    labBarcodeRecno_->setObjectName("labBarcodeRecno");
    labBarcodeCount_ = new QLabel(dataBox);
    labBarcodeCount_->setObjectName("labBarcodeCount");
    dataLayout->addWidget(btnLoadData_, 0, 0, 1, 2);
    dataLayout->addWidget(labBarcodeRecno_, 0, 2);
    dataLayout->addWidget(labBarcodeCount_, 0, 3);
    dataLayout->addWidget(btnFirst_, 1, 0);
    dataLayout->addWidget(btnPrevious_, 1, 1);
    dataLayout->addWidget(btnNext_, 1, 2);
    dataLayout->addWidget(btnLast_, 1, 3);
    dataLayout->addWidget(edtJump_, 2, 0, 1, 3);
    dataLayout->addWidget(btnJump_, 2, 3);

    chkTimeDate_ = new QCheckBox(FormText("chkTimeDate"), dataBox);
    chkTimeDate_->setObjectName("chkTimeDate");
    cbbExpPubType_ = new QComboBox(dataBox);
    cbbExpPubType_->setObjectName("cbbExpPubType");
    cbbExpPubType_->addItems({FormText("cbbExpPubType.0"), FormText("cbbExpPubType.1"), FormText("cbbExpPubType.2")});
    chkBootLogo_ = new QCheckBox(FormText("chkBootLogo"), dataBox);
    chkBootLogo_->setObjectName("chkBootLogo");
    edtBootLogo_ = new QLineEdit(dataBox);
    edtBootLogo_->setObjectName("edtBootLogo");
    btnBootLogo_ = Button(dataBox, "btnBootLogo");
    btnBarcodeDownload_ = Button(dataBox, "btnBarcodeDownload");
    btnBarcodeBatch_ = new QPushButton(Str(S_BARCODE_BATCH_START), dataBox);
    btnBarcodeBatch_->setObjectName("btnBarcodeBatch");
    dataLayout->addWidget(chkTimeDate_, 3, 0, 1, 2);
    dataLayout->addWidget(cbbExpPubType_, 3, 2, 1, 2);
    dataLayout->addWidget(chkBootLogo_, 4, 0);
    dataLayout->addWidget(edtBootLogo_, 4, 1, 1, 2);
    dataLayout->addWidget(btnBootLogo_, 4, 3);
    dataLayout->addWidget(btnBarcodeDownload_, 5, 0, 1, 2);
    dataLayout->addWidget(btnBarcodeBatch_, 5, 2, 1, 2);
    grid->addWidget(dataBox, 0, 1, 2, 1);

    memBarcodeLog_ = new QPlainTextEdit(this);
    memBarcodeLog_->setObjectName("memBarcodeLog");
    memBarcodeLog_->setReadOnly(true);
    grid->addWidget(memBarcodeLog_, 2, 1);

    connect(btnTemplateLoad_, &QPushButton::clicked, this, &BarcodeDevicePage::btnTemplateLoadClick);
    connect(btnTemplateClear_, &QPushButton::clicked, this, &BarcodeDevicePage::btnTemplateClearClick);
    connect(cobTemplate_, &QComboBox::currentIndexChanged, this, &BarcodeDevicePage::cobTemplateChange);
    // Any cell change writes the whole table back into the selected template; cobTemplateChange
    // blocks this signal while it fills the table.
    connect(vleBarcodeParams_, &QTableWidget::itemChanged, this, &BarcodeDevicePage::vleBarcodeParamsExit);
    connect(btnExportTemp_, &QPushButton::clicked, this, &BarcodeDevicePage::btnExportTempClick);
    connect(sbRefresh_, &QPushButton::clicked, this, &BarcodeDevicePage::sbRefreshClick);
    connect(btnLoadData_, &QPushButton::clicked, this, &BarcodeDevicePage::btnLoadDataClick);
    connect(btnFirst_, &QPushButton::clicked, this, &BarcodeDevicePage::btnFirstClick);
    connect(btnPrevious_, &QPushButton::clicked, this, &BarcodeDevicePage::btnPreviousClick);
    connect(btnNext_, &QPushButton::clicked, this, &BarcodeDevicePage::btnNextClick);
    connect(btnLast_, &QPushButton::clicked, this, &BarcodeDevicePage::btnLastClick);
    connect(btnJump_, &QPushButton::clicked, this, &BarcodeDevicePage::btnJumpClick);
    connect(btnBarcodeDownload_, &QPushButton::clicked, this, &BarcodeDevicePage::btnBarcodeDownloadClick);
    connect(btnBarcodeBatch_, &QPushButton::clicked, this, &BarcodeDevicePage::btnBarcodeBatchClick);
    connect(btnBootLogo_, &QPushButton::clicked, this, &BarcodeDevicePage::btnBootLogoClick);
}

bool BarcodeDevicePage::LoadTemplateFile(const QString& path)
{
    std::ifstream in(Std(path), std::ios::binary);
    if (!in) {
        form_.Error(Utf8(StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), Std(path).c_str())));
        return false;
    }
    // The whole file is read as raw bytes; the parser receives them unchanged.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BARCODE_DATA data;
    std::string error;
    if (!ParseBarcodeTemplate(bytes, data, error)) {
        form_.Error(Utf8(StrPrintf(LoadStr(S_TEMPLATE_FILE_INVALID_FMT), (Std(path) + ": " + error).c_str())));
        return false;
    }
    // The parsed template is appended and selected as the last combo entry; templatesListed_ turns
    // true only for a template with a name.
    templates_.push_back(data);
    templatesListed_ = templatesListed_ || !data.name.empty();
    ShowTemplateList(static_cast<int>(templates_.size()) - 1);
    return true;
}

void BarcodeDevicePage::btnTemplateLoadClick()
{
    const QString path = OpenFileDialog(window(), Str(S_TEMPLATE_FILES), Str(S_TEMPLATE_FILE_OPEN), 1, lastDirectory_);
    if (path.isEmpty())
        return;
    lastDirectory_ = QFileInfo(path).absolutePath();
    // The page is cleared first, so a loaded file replaces the templates and drops any open
    // records.
    btnTemplateClearClick();
    LoadTemplateFile(path);
}

void BarcodeDevicePage::btnTemplateClearClick()
{
    templates_.clear();
    templatesListed_ = false;
    records_.Close();
    // A record_ of 0 with the records closed leaves every navigation button disabled.
    record_ = 0;
    ShowTemplateList(-1);
    ShowRecordLabels();
}

void BarcodeDevicePage::ShowTemplateList(int select)
{
    // clear and addItem would fire cobTemplateChange for each change, so signals are blocked and
    // it is called once at the end. An out-of-range select gives -1; for example, select 5 with 3
    // templates clears the view.
    const QSignalBlocker blocker(cobTemplate_);
    cobTemplate_->clear();
    for (const BARCODE_DATA& data : templates_)
        cobTemplate_->addItem(Utf8(data.name));
    cobTemplate_->setCurrentIndex(select < static_cast<int>(templates_.size()) ? select : -1);
    cobTemplateChange(cobTemplate_->currentIndex());
}

void BarcodeDevicePage::cobTemplateChange(int index)
{
    // Blocks itemChanged so that filling the rows does not call vleBarcodeParamsExit.
    const QSignalBlocker blocker(vleBarcodeParams_);
    vleBarcodeParams_->setRowCount(0);
    if (index < 0 || index >= static_cast<int>(templates_.size())) {
        memTemplate_->clear();
        return;
    }
    const BARCODE_DATA& data = templates_[static_cast<size_t>(index)];
    memTemplate_->setPlainText(Utf8(data.templateXml));
    const auto rows = BarcodeParamRows(data);
    vleBarcodeParams_->setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* name = new QTableWidgetItem(Utf8(rows[i].name));
        // The row's key is kept in UserRole of the name cell for vleBarcodeParamsExit; only the
        // value column can be edited.
        name->setData(Qt::UserRole, Utf8(rows[i].key));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        vleBarcodeParams_->setItem(static_cast<int>(i), 0, name);
        vleBarcodeParams_->setItem(static_cast<int>(i), 1, new QTableWidgetItem(Utf8(rows[i].value)));
    }
}

void BarcodeDevicePage::vleBarcodeParamsExit()
{
    const int index = cobTemplate_->currentIndex();
    // While working_ is set, table edits are not written back into templates_.
    if (index < 0 || index >= static_cast<int>(templates_.size()) || working_)
        return;
    std::vector<BARCODE_PARAM_ROW> rows;
    for (int r = 0; r < vleBarcodeParams_->rowCount(); ++r) {
        const QTableWidgetItem* name = vleBarcodeParams_->item(r, 0);
        const QTableWidgetItem* value = vleBarcodeParams_->item(r, 1);
        // Each row is rebuilt as key, name and value; a row without a value cell gives an empty
        // value.
        rows.push_back({Std(name->data(Qt::UserRole).toString()), Std(name->text()),
                        value != nullptr ? Std(value->text()) : std::string()});
    }
    SetBarcodeParamRows(templates_[static_cast<size_t>(index)], rows);
}

bool BarcodeDevicePage::ExportBatchTemplate(const QString& path)
{
    std::string error;
    if (WriteBatchTemplateBook(templates_, Std(path), error))
        return true;
    form_.Error(Utf8(StrPrintf(LoadStr(S_SAVE_XLS_FILE_FAILED), error.c_str())));
    return false;
}

void BarcodeDevicePage::btnExportTempClick()
{
    const QString path = SaveFileDialog(window(), kBatchTemplateFilter, "xls", Str(S_DOWN_BATCH_TEMP), "BatchTemplate.xls");
    if (!path.isEmpty())
        ExportBatchTemplate(path);
}

bool BarcodeDevicePage::LoadDataFile(const QString& path)
{
    std::string error;
    // Open works on a copy. A failed open clears the whole page. A file with no records leaves
    // templates_ unchanged, and only success replaces it.
    std::vector<BARCODE_DATA> templates = templates_;
    if (!records_.Open(Std(path), templates, error)) {
        form_.Error(Utf8(error));
        btnTemplateClearClick();
        return false;
    }
    if (records_.Count() == 0) {
        form_.Information(Str(S_EXCEL_NO_FIND_DATA));
        records_.Close();
        ShowRecordLabels();
        return false;
    }
    templates_ = templates;
    templatesListed_ = !templates_.empty();
    ShowTemplateList(templates_.empty() ? -1 : 0);
    // Records are numbered from 1, so the first record is shown after loading.
    return ShowRecord(1);
}

void BarcodeDevicePage::btnLoadDataClick()
{
    const QString path = OpenFileDialog(window(), kExcelFilter, Str(S_EXCEL_OPEN_FILE), 1, lastDirectory_);
    if (!path.isEmpty())
        LoadDataFile(path);
}

bool BarcodeDevicePage::ShowRecord(uint64_t n)
{
    // ApplyRecord writes record n into templates_; if it fails, record_ and the display stay as
    // they were.
    if (!records_.ApplyRecord(n, templates_))
        return false;
    record_ = n;
    cobTemplateChange(cobTemplate_->currentIndex());
    ShowRecordLabels();
    return true;
}

void BarcodeDevicePage::ShowRecordLabels()
{
    const uint64_t count = records_.Count();
    labBarcodeRecno_->setText(Utf8(StrPrintf(LoadStr(S_RECORD_NO), static_cast<unsigned long long>(record_))));
    labBarcodeCount_->setText(Utf8(StrPrintf(LoadStr(S_RECORD_COUNT), static_cast<unsigned long long>(count))));
    // With record_ 1 of 5, First and Previous are off and Next and Last are on; with no records,
    // all are off.
    btnFirst_->setEnabled(!working_ && record_ > 1);
    btnPrevious_->setEnabled(!working_ && record_ > 1);
    btnNext_->setEnabled(!working_ && record_ < count);
    btnLast_->setEnabled(!working_ && record_ < count);
    btnJump_->setEnabled(!working_ && count != 0);
    edtJump_->setEnabled(!working_ && count != 0);
    // While a batch runs, its button stays enabled even though working_ is set, because clicking
    // it stops the batch.
    btnBarcodeBatch_->setEnabled((batch_ && batch_->Running()) || (!working_ && count != 0));
}

void BarcodeDevicePage::btnJumpClick()
{
    const std::string text = TrimBlanks(Std(edtJump_->text()));
    // Only decimal text shorter than 19 characters is parsed, so stoull cannot overflow; anything
    // else becomes 0 and is rejected. For example, " 7 " with 5 records gives 7 > 5, so focus
    // returns to the box.
    const uint64_t n = IsDecimalText(text) && text.size() < 19 ? std::stoull(text) : 0;
    if (n < 1 || n > records_.Count() || !ShowRecord(n))
        edtJump_->setFocus();
}

void BarcodeDevicePage::btnBootLogoClick()
{
    const QString path = OpenFileDialog(window(), kBootLogoFilter, Str(S_OPEN_BOOT_LOGO_ICON), 1, lastDirectory_);
    if (path.isEmpty())
        return;
    edtBootLogo_->setText(path);
    chkBootLogo_->setChecked(true);
}

BARCODE_DOWNLOAD_OPTIONS BarcodeDevicePage::DownloadOptions() const
{
    BARCODE_DOWNLOAD_OPTIONS options;
    options.setClock = chkTimeDate_->isChecked();
    // No selection (index -1) is sent as export kind 0.
    options.exportKind = static_cast<BARCODE_EXPORT_KIND>(cbbExpPubType_->currentIndex() < 0 ? 0 : cbbExpPubType_->currentIndex());
    if (chkBootLogo_->isChecked())
        options.bootLogoPath = Std(edtBootLogo_->text().trimmed());
    options.certFolder = ToolHomeFile("Certs");
    return options;
}

void BarcodeDevicePage::SetWorking(bool working)
{
    working_ = working;
    for (QWidget* w : std::initializer_list<QWidget*>{btnTemplateLoad_, btnTemplateClear_, cobTemplate_, vleBarcodeParams_,
                                                      btnExportTemp_, sbRefresh_, btnLoadData_, btnBarcodeDownload_,
                                                      btnBootLogo_, chkBootLogo_, cbbExpPubType_, chkTimeDate_})
        w->setEnabled(!working);
    // The download page's start button is disabled as well, so no second job starts over the same
    // terminal.
    if (QWidget* start = form_.Download()->findChild<QWidget*>("btnStartStop"))
        start->setEnabled(!working);
    if (working)
        form_.JobPageStarted(parentWidget());
    else
        form_.JobPageEnded();
    ShowRecordLabels();
}

void BarcodeDevicePage::btnBarcodeDownloadClick()
{
    if (working_)
        return;
    // A single download needs a selected template.
    if (templates_.empty() || cobTemplate_->currentIndex() < 0) {
        form_.Information(Str(S_Q7_NO_DOWN_DATA));
        return;
    }
    RunOnLink(false);
}

void BarcodeDevicePage::sbRefreshClick()
{
    if (!working_)
        RunOnLink(true);
}

void BarcodeDevicePage::RunOnLink(bool refreshOnly)
{
    // If the terminal cannot be connected, no worker starts and the page stays idle.
    if (!form_.ConnectTerminal())
        return;
    // The worker takes the window's open link over and closes it when done.
    COMM_LINK link = *form_.Link();
    // The window's copy gets handle -1, so only the worker's copy holds the open handle.
    form_.Link()->handle = -1;
    if (worker_.joinable())
        worker_.join();
    SetWorking(true);
    // Templates, sheet names and options are copied here on the user-interface thread; the worker
    // never touches the page's own members.
    std::vector<BARCODE_DATA> templates = templates_;
    std::vector<std::string> sheets = records_.TemplateSheetNames();
    const bool withSheets = records_.IsOpen();
    const BARCODE_DOWNLOAD_OPTIONS options = DownloadOptions();
    // The lambda is mutable because the link and the template copies are passed by pointer or
    // reference and changed by the calls.
    worker_ = std::thread([this, link, templates, sheets, withSheets, options, refreshOnly]() mutable {
        bool ok = false;
        QString text;
        if (refreshOnly) {
            std::string error;
            Log(BarcodePortLine(&link, LoadStr(S_HAND_SHAKE)));
            uint32_t blockSize = 0;
            uint8_t compression = 0;
            int32_t bias = 0;
            // A return of 0 means the handshake succeeded; the block size, compression and bias it
            // reports are not used here.
            ok = CmdHandshake(&link, &blockSize, &compression, &bias, nullptr) == 0;
            if (!ok)
                error = BarcodePortLine(&link, LoadStr(S_HAND_SHAKE_FAILED));
            // The refresh runs only after a successful handshake, and gets the sheet names only
            // when a data file is open.
            ok = ok && RefreshBarcodeTemplates(&link, withSheets ? &sheets : nullptr, templates, *this, error);
            LinkClose(&link);
            if (!ok)
                Log(error);
            text = Utf8(error);
        } else {
            BARCODE_DOWNLOAD_RESULT result;
            ok = DownloadBarcodeDevice(&link, templates, options, *this, result);
            text = Utf8(ok ? LoadStr(S_DOWNLOAD_SUCCESS) : result.error);
        }
        // The possibly refreshed template copies go back with the result; templates_ is replaced
        // only in EndSingle.
        PostToGuiThread(this, [this, ok, text, templates, refreshOnly] { EndSingle(ok, text, templates, refreshOnly); });
    });
}

void BarcodeDevicePage::EndSingle(bool success, const QString& text, std::vector<BARCODE_DATA> templates, bool refreshed)
{
    // EndSingle is posted by the worker's last statement, so the join waits only for the thread to
    // return.
    if (worker_.joinable())
        worker_.join();
    SetWorking(false);
    // After a successful refresh, the templates read from the terminal replace the list, the first
    // is selected and the current record is applied again.
    if (refreshed && success) {
        templates_ = std::move(templates);
        templatesListed_ = !templates_.empty();
        ShowTemplateList(templates_.empty() ? -1 : 0);
        ShowRecord(record_);
    }
    // A successful refresh shows no box; a download shows its result, and any failure shows an
    // error.
    if (!refreshed || !success) {
        if (success)
            form_.Information(text);
        else
            form_.Error(text);
    }
    emit WorkEnded(success, text);
}

void BarcodeDevicePage::btnBarcodeBatchClick()
{
    // A click while the batch runs only asks it to stop; the button text changes back in
    // BatchEnded.
    if (batch_ && batch_->Running()) {
        batch_->Stop();
        return;
    }
    if (working_ || records_.Count() == 0)
        return;
    // A finished batch is joined before make_unique destroys it.
    if (batch_)
        batch_->Join();
    batch_ = std::make_unique<BarcodeBatch>(templates_, records_, DownloadOptions(), *this);
    std::string error;
    SetWorking(true);
    // The batch starts from the record shown; if it fails to start, the controls are enabled
    // again.
    if (!batch_->Start(ToolHomeFile("Certs"), record_, error)) {
        SetWorking(false);
        form_.Error(Utf8(error));
        return;
    }
    btnBarcodeBatch_->setText(Str(S_BARCODE_BATCH_STOP));
    btnBarcodeBatch_->setEnabled(true);
}

void BarcodeDevicePage::Log(const std::string& line)
{
    const QString text = Utf8(line);
    // Log is called from worker threads, so the text is posted; each line goes to the log box and
    // the status bar.
    PostToGuiThread(this, [this, text] {
        memBarcodeLog_->appendPlainText(text);
        form_.SetStatusMessage(text);
    });
}

bool BarcodeDevicePage::AuthoriseTemplateDownload(struct S_SET_TERMINAL& request, std::string& error)
{
    // The card record is read under the card's own lock; the write step runs here, on the
    // download's thread and link.
    CARD_INFO info;
    if (CardWindow* card = form_.Card()) {
        // The lock is held only while the card record is copied. Without a card window, the record
        // stays default-constructed. The authorisation itself runs without the lock.
        std::lock_guard<std::recursive_mutex> lock(card->Card().Lock());
        info = card->Card().info;
    }
    return AuthoriseTemplateWithCard(info, request, error);
}

void BarcodeDevicePage::RecordShown(uint64_t record, uint64_t)
{
    // Called on the batch's thread, which alone changes the templates while it runs: the page
    // gets a copy.
    std::vector<BARCODE_DATA> templates = templates_;
    PostToGuiThread(this, [this, record, templates] {
        record_ = record;
        // Only the display follows the batch; templates_ belongs to the batch while it runs.
        const int index = cobTemplate_->currentIndex();
        const QSignalBlocker blocker(vleBarcodeParams_);
        if (index >= 0 && index < static_cast<int>(templates.size())) {
            const auto rows = BarcodeParamRows(templates[static_cast<size_t>(index)]);
            for (int r = 0; r < vleBarcodeParams_->rowCount() && r < static_cast<int>(rows.size()); ++r)
                if (QTableWidgetItem* value = vleBarcodeParams_->item(r, 1))
                    value->setText(Utf8(rows[static_cast<size_t>(r)].value));
        }
        ShowRecordLabels();
    });
}

void BarcodeDevicePage::DeviceDone(uint64_t record, const BARCODE_DOWNLOAD_RESULT& result)
{
    // Each device gives one log line: the record number, the serial number in brackets, then
    // success or the error.
    Log(StrPrintf(LoadStr(S_RECORD_NO), static_cast<unsigned long long>(record)) + " SN[" + result.serial + "] " +
        (result.success ? LoadStr(S_DOWNLOAD_SUCCESS) : result.error));
}

void BarcodeDevicePage::BatchEnded(const BARCODE_BATCH_SUMMARY& summary)
{
    const bool success = summary.success;
    QString text = Utf8(summary.error);
    // A successful batch that wrote a zip file reports the zip's path instead of the error text.
    if (success && !summary.zipPath.empty())
        text = Utf8(summary.zipPath);
    PostToGuiThread(this, [this, success, text] {
        // The batch's thread is joined before the page changes state, since this call was posted
        // from it.
        if (batch_)
            batch_->Join();
        // A batch that began without templates read them from the first terminal; the list
        // shows what the batch left.
        const int size = static_cast<int>(templates_.size());
        const int index = cobTemplate_->currentIndex();
        templatesListed_ = size != 0;
        // The previous selection is kept if it is still valid, otherwise the first template is
        // chosen, otherwise none. For example, index 2 with one template selects 0.
        ShowTemplateList(index >= 0 && index < size ? index : (size != 0 ? 0 : -1));
        btnBarcodeBatch_->setText(Str(S_BARCODE_BATCH_START));
        SetWorking(false);
        if (success)
            form_.Information(Str(S_DOWNLOAD_SUCCESS) + (text.isEmpty() ? QString() : "\n" + text));
        else
            form_.Error(text);
        emit WorkEnded(success, text);
    });
}
