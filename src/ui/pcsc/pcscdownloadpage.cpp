/*
 * Turns a PcscDownloadBatch's reports into widgets. RowAdded and RowRemoved create and delete one
 * PcscDownloadItemWidget per reader, kept in rows_ under the reader's name. RowRunning,
 * RowProgress and RowResult post their updates to the user-interface thread, where the row is
 * looked up again. The path box also records whether a file is loaded: LoadFile clears it on any
 * failure, and btnDownClick refuses a batch while it is empty. The last loaded path is kept in the
 * settings and reloaded quietly when the page is built.
 */
#include "ui/pcsc/pcscdownloadpage.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/pcsc/pcscdownloaditemwidget.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using enum StringId;

PcscDownloadPage::PcscDownloadPage(std::function<void(const QString&)> statusMessage, QWidget* parent)
    : QWidget(parent), statusMessage_(std::move(statusMessage)), batch_(*this)
{
    setObjectName("TfrmPCSCDownloadDlg");
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    edtPath_ = new QLineEdit(this);
    edtPath_->setObjectName("edtPath");
    edtPath_->setReadOnly(true);
    btnPath_ = new QPushButton("...", this);
    btnPath_->setObjectName("btnPath");
    btnDown_ = new QPushButton(Str(S_BARCODE_BATCH_START), this);
    btnDown_->setObjectName("btnDown");
    fileRow->addWidget(edtPath_, 1);
    fileRow->addWidget(btnPath_);
    fileRow->addWidget(btnDown_);
    layout->addLayout(fileRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* rowsHost = new QWidget(scroll);
    rowsHost->setObjectName("pnlRows");
    rowsLayout_ = new QVBoxLayout(rowsHost);
    // The stretch stays the last item of the layout; RowAdded inserts above it, so rows pack at
    // the top.
    rowsLayout_->addStretch(1);
    scroll->setWidget(rowsHost);
    layout->addWidget(scroll, 1);

    connect(btnPath_, &QPushButton::clicked, this, &PcscDownloadPage::btnPathClick);
    connect(btnDown_, &QPushButton::clicked, this, &PcscDownloadPage::btnDownClick);

    batch_.ReadThreshold();
    const std::string last = ReadSettingText("SaveData", "PCSCPath", "");
    // Quiet, so a saved path that no longer loads leaves the box empty without a box at start-up.
    if (!last.empty())
        LoadFile(QString::fromStdString(last), true);
}

PcscDownloadPage::~PcscDownloadPage()
{
    // The workers report to this page: they end before it goes.
    batch_.StopAll();
}

PcscDownloadPage* PcscDownloadPage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    // The form is captured by reference, so each status text goes to that main window's
    // SetStatusMessage.
    auto* page = new PcscDownloadPage([&form](const QString& text) { form.SetStatusMessage(text); }, sheet);
    layout->addWidget(page);
    return page;
}

void PcscDownloadPage::FollowReaders(const QStringList& readers)
{
    std::vector<std::string> names;
    for (const QString& reader : readers)
        names.push_back(reader.toStdString());
    // The whole current list goes to the batch, which compares it with its rows and calls RowAdded
    // or RowRemoved for the differences.
    batch_.FollowReaders(names);
}

bool PcscDownloadPage::LoadFile(const QString& path, bool quiet)
{
    const ApduFileResult result = batch_.LoadFile(path.toStdString());
    if (result != ApduFileResult::Loaded) {
        // Nothing is loaded now: the batch is refused until a file loads completely.
        edtPath_->clear();
        if (!quiet)
            ErrorBox(this, QString::fromStdString(ApduFileErrorText(result)));
        return false;
    }
    edtPath_->setText(path);
    // Only a complete load is saved, so the next start reloads the last file that loaded.
    WriteSettingText("SaveData", "PCSCPath", path.toStdString());
    if (!quiet && statusMessage_)
        statusMessage_(QString::fromStdString(
            StrPrintf(LoadStr(S_PCSC_LOADED_FMT), static_cast<int>(batch_.ApduCount()))));
    return true;
}

void PcscDownloadPage::btnPathClick()
{
    const QString path = OpenFileDialog(this, Str(S_PCSC_TXT_FILTER) + "|*.txt", Str(S_PCSC_OPEN_TXT), 1,
                                        edtPath_->text());
    // An empty path leaves the loaded file and the box as they were.
    if (!path.isEmpty())
        LoadFile(path, false);
}

void PcscDownloadPage::btnDownClick()
{
    // An empty box means no file is loaded, either never or after a failed load.
    if (edtPath_->text().isEmpty()) {
        ErrorBox(this, Str(S_PCSC_CHOOSE_TXT_PATH));
        return;
    }
    // The button toggles. ShowBatchState then reads the state back from the batch instead of
    // assuming the toggle took effect.
    if (batch_.BatchRunning())
        batch_.EndBatch();
    else
        batch_.StartBatch();
    ShowBatchState();
}

void PcscDownloadPage::ShowBatchState()
{
    const bool running = batch_.BatchRunning();
    btnDown_->setText(Str(running ? S_BARCODE_BATCH_STOP : S_BARCODE_BATCH_START));
    // While a batch runs, the file cannot be changed through the dialog.
    btnPath_->setEnabled(!running);
}

PcscDownloadItemWidget* PcscDownloadPage::Row(const std::string& reader) const
{
    auto it = rows_.find(reader);
    // A null result means the reader has no row, either never or no longer; every caller checks
    // it.
    return it == rows_.end() ? nullptr : it->second;
}

void PcscDownloadPage::RowAdded(const std::string& reader)
{
    auto* row = new PcscDownloadItemWidget(reader, rowsLayout_->parentWidget());
    row->OnDownload([this, reader] { batch_.StartRow(reader); });
    row->OnStop([this, reader] { batch_.StopRow(reader); });
    // count() - 1 is the stretch's index. For example, with two rows the count is 3, and the new
    // row goes to index 2, just above the stretch.
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
    rows_[reader] = row;
}

void PcscDownloadPage::RowRemoved(const std::string& reader)
{
    if (PcscDownloadItemWidget* row = Row(reader)) {
        // The entry is erased before the widget is deleted, so a lookup can never return a deleted
        // row; deleting the widget also takes it out of the layout.
        rows_.erase(reader);
        delete row;
    }
}

void PcscDownloadPage::RowRunning(const std::string& reader, bool running)
{
    // Posting keeps a worker from waiting on the window. The lambda holds its own copy of the
    // reader name, and the row is looked up only when the lambda runs, so an update for a row
    // removed in the meantime is dropped.
    PostToGuiThread(this, [this, reader, running] {
        if (PcscDownloadItemWidget* row = Row(reader))
            row->ShowRunning(running);
    });
}

void PcscDownloadPage::RowProgress(const std::string& reader, int percent)
{
    PostToGuiThread(this, [this, reader, percent] {
        if (PcscDownloadItemWidget* row = Row(reader))
            row->ShowProgress(percent);
    });
}

void PcscDownloadPage::RowResult(const std::string& reader, const std::string& text, bool success)
{
    PostToGuiThread(this, [this, reader, text, success] {
        if (PcscDownloadItemWidget* row = Row(reader))
            row->ShowResult(QString::fromStdString(text), success);
    });
}
