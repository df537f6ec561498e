/*
 * Creates a BatchController with this window as its observer, builds the row area and the bottom
 * bar, and drives the controller's Tick from a 500 ms timer. Each report from the controller is
 * copied into a lambda posted to this window's thread. There, row items are created, updated or
 * deleted, keyed by row id. Row buttons, flow-number edits, the cycle button and the port filter
 * go straight to the controller. Shutdown runs once, from done() or the destructor: it stops the
 * timer and lets the controller close its jobs while events keep being processed.
 */
#include "ui/jobs/batchdownloaddlg.h"

#include "common/strings.h"
#include "jobs/applogstep.h"
#include "link/portdiscovery.h"
#include "mes/mescheck.h"
#include "ui/jobs/batchdownloaditem.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "identity/identitywrite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using enum StringId;

namespace {

constexpr int kTickMs = 500;
constexpr int kRowGap = 2;
// The length of each event-processing slice while Shutdown waits for the jobs to end.
constexpr int kWaitEventsMs = 50;

} // namespace

TfrmBatchDownloadDlg::TfrmBatchDownloadDlg(TaskTree& tree, const BATCH_SETTINGS& settings,
                                           BatchHost& host, QWidget* parent)
    : QDialog(parent), useFlowNumber_(settings.useFlowNumber)
{
    setObjectName("TfrmBatchDownloadDlg");
    setWindowTitle(Str(StringId::S_BATCH_DOWNLOAD_CAPTION));
    BatchObserver& observer = *this;
    // This must come before BuildControls, which reads the saved filter text and state from the
    // controller.
    batch_ = std::make_unique<BatchController>(tree, settings, host, observer);
    BuildControls();

    ShowCycle(false);
    ButtonCircleStartStop_->setEnabled(batch_->CycleAllowed());
    // Clicking the hidden button runs its connection made in BuildControls, which fills the
    // controller's port list once at start.
    BL_RefreshCommPort_->click();
    TimerCheckCircle_.setObjectName("TimerCheckCircle");
    TimerCheckCircle_.setInterval(kTickMs);
    connect(&TimerCheckCircle_, &QTimer::timeout, this, &TfrmBatchDownloadDlg::TimerCheckCircleTimer);
    TimerCheckCircle_.start();
}

TfrmBatchDownloadDlg::~TfrmBatchDownloadDlg()
{
    Shutdown();
}

void TfrmBatchDownloadDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);

    ScrollBox1_ = new QScrollArea(this);
    ScrollBox1_->setObjectName("ScrollBox1");
    ScrollBox1_->setWidgetResizable(true);
    auto* rows = new QWidget(ScrollBox1_);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setSpacing(kRowGap);
    // The trailing stretch keeps the rows packed at the top. AddItem inserts each new row just
    // before it, so it stays last.
    rowsLayout_->addStretch(1);
    ScrollBox1_->setWidget(rows);
    layout->addWidget(ScrollBox1_, 1);

    auto* bottom = new QHBoxLayout;
    ButtonCircleStartStop_ = new QPushButton(this);
    ButtonCircleStartStop_->setObjectName("ButtonCircleStartStop");
    chkFilterCom_ = new QCheckBox(Str(StringId::S_FILTER_PORTS), this);
    chkFilterCom_->setObjectName("chkFilterCom");
    cbbFilterCom_ = new QComboBox(this);
    cbbFilterCom_->setObjectName("cbbFilterCom");
    cbbFilterCom_->setEditable(true);
    cbbFilterCom_->setMinimumWidth(220);
    BL_RefreshCommPort_ = new QPushButton(Str(StringId::S_REFRESH_PORTS), this);
    BL_RefreshCommPort_->setObjectName("BL_RefreshCommPort");
    BL_RefreshCommPort_->setVisible(false);
    bottom->addWidget(ButtonCircleStartStop_);
    bottom->addWidget(chkFilterCom_);
    bottom->addWidget(cbbFilterCom_, 1);
    bottom->addWidget(BL_RefreshCommPort_);
    layout->addLayout(bottom);
    resize(620, 420);

    FillFilterList();
    cbbFilterCom_->setEditText(Utf8(batch_->FilterText()));
    chkFilterCom_->setChecked(batch_->FilterEnabled());

    // Connected only after the saved filter has been put in the controls, so restoring them does
    // not feed it back through FilterChanged.
    connect(ButtonCircleStartStop_, &QPushButton::clicked, this,
            &TfrmBatchDownloadDlg::ButtonCircleStartStopClick);
    connect(BL_RefreshCommPort_, &QPushButton::clicked, this, [this] { batch_->RefreshPorts(); });
    connect(chkFilterCom_, &QCheckBox::toggled, this, &TfrmBatchDownloadDlg::FilterChanged);
    connect(cbbFilterCom_, &QComboBox::currentTextChanged, this, &TfrmBatchDownloadDlg::FilterChanged);
}

// The friendly names of the present ports, to pick an adapter kind from.
void TfrmBatchDownloadDlg::FillFilterList()
{
    QStringList names;
    EnumSerialPortsFriendly([&names](const std::string& name) { names << DisplayText(name); });
    cbbFilterCom_->addItems(names);
}

void TfrmBatchDownloadDlg::done(int result)
{
    // Ends the jobs before the dialog closes. Because of closed_, the destructor's later Shutdown
    // does nothing.
    Shutdown();
    QDialog::done(result);
}

void TfrmBatchDownloadDlg::Shutdown()
{
    if (closed_)
        return;
    closed_ = true;
    TimerCheckCircle_.stop();
    // The jobs still report here while they end: keep the events flowing meanwhile.
    batch_->Close([] { QCoreApplication::processEvents(QEventLoop::AllEvents, kWaitEventsMs); });
}

void TfrmBatchDownloadDlg::RowAdded(const BATCH_ROW_VIEW& row)
{
    // The row is copied into the lambda because the report may come from a job thread and the
    // caller's object need not outlive the call.
    PostToGuiThread(this, [this, row] { AddItem(row); });
}

void TfrmBatchDownloadDlg::RowChanged(const BATCH_ROW_VIEW& row)
{
    PostToGuiThread(this, [this, row] { ShowItem(row); });
}

void TfrmBatchDownloadDlg::RowRemoved(const BATCH_ROW_VIEW& row)
{
    uint64_t rowId = row.id;
    PostToGuiThread(this, [this, rowId] { RemoveItem(rowId); });
}

void TfrmBatchDownloadDlg::CycleChanged(bool cycling)
{
    PostToGuiThread(this, [this, cycling] { ShowCycle(cycling); });
}

void TfrmBatchDownloadDlg::AddItem(const BATCH_ROW_VIEW& row)
{
    // A repeated report for a row that already has an item is ignored.
    if (items_.count(row.id) != 0)
        return;
    auto* item = new TfraBatchDownload_Item(row, ScrollBox1_->widget());
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, item);   // above the closing stretch
    items_[row.id] = item;
    connect(item, &TfraBatchDownload_Item::DownloadClicked, this,
            [this](uint64_t rowId) { batch_->StartRow(rowId); });
    connect(item, &TfraBatchDownload_Item::StopClicked, this,
            [this](uint64_t rowId) { batch_->StopRow(rowId); });
    connect(item, &TfraBatchDownload_Item::FlowNumberEdited, this,
            [this](uint64_t rowId, const QString& text) {
                batch_->SetFlowNumber(rowId, text.toStdString());
            });
    connect(item, &TfraBatchDownload_Item::FlowNumberEntered, this,
            &TfrmBatchDownloadDlg::FlowNumberEntered);
}

void TfrmBatchDownloadDlg::ShowItem(const BATCH_ROW_VIEW& row)
{
    if (TfraBatchDownload_Item* item = Item(row.id))
        item->Show(row);
}

void TfrmBatchDownloadDlg::RemoveItem(uint64_t rowId)
{
    auto found = items_.find(rowId);
    if (found == items_.end())
        return;
    // Deleting the widget also takes it out of rowsLayout_.
    delete found->second;
    items_.erase(found);
}

void TfrmBatchDownloadDlg::ShowCycle(bool cycling)
{
    ButtonCircleStartStop_->setText(Str(cycling ? S_STOP_CYCLE_DOWNLOAD : S_START_CYCLE_DOWNLOAD));
    // The port refresh and the filter are locked while a cycle runs.
    for (QWidget* widget : std::initializer_list<QWidget*>{BL_RefreshCommPort_, chkFilterCom_,
                                                           cbbFilterCom_})
        widget->setEnabled(!cycling);
}

void TfrmBatchDownloadDlg::ButtonCircleStartStopClick()
{
    // Chooses stop or start from the controller's state, not from the button's text.
    if (batch_->Cycling())
        batch_->StopCycle();
    else
        batch_->StartCycle();
}

void TfrmBatchDownloadDlg::FilterChanged()
{
    batch_->SetFilter(chkFilterCom_->isChecked(), cbbFilterCom_->currentText().toStdString());
}

void TfrmBatchDownloadDlg::TimerCheckCircleTimer()
{
    // Stopped across the tick and restarted after it, so the next tick comes 500 ms after this one
    // ends. Once closed_ is set, the timer is not started again.
    TimerCheckCircle_.stop();
    batch_->Tick();
    // Queued behind the tick's own reports, so that rows it added exist by then.
    PostToGuiThread(this, [this] { FocusMissingFlowNumber(); });
    if (!closed_)
        TimerCheckCircle_.start();
}

void TfrmBatchDownloadDlg::FocusMissingFlowNumber()
{
    // Does nothing without flow numbers. It never moves focus away from a flow-number box the
    // operator is already in.
    if (!useFlowNumber_ || closed_)
        return;
    for (const auto& [rowId, item] : items_)
        if (item->FlowNumberHasFocus())
            return;
    // If RowToFocus names a row with no item, Item returns null and focus stays put.
    if (TfraBatchDownload_Item* item = Item(batch_->RowToFocus()))
        item->FocusFlowNumber(false);
}

void TfrmBatchDownloadDlg::FlowNumberEntered(uint64_t rowId)
{
    // The controller picks the row to focus next and whether its text is selected for overwriting.
    BATCH_FLOW_ENTER entered = batch_->FlowNumberEntered(rowId);
    if (TfraBatchDownload_Item* item = Item(entered.focusRow))
        item->FocusFlowNumber(entered.selectText);
}

TfraBatchDownload_Item* TfrmBatchDownloadDlg::Item(uint64_t rowId) const
{
    auto found = items_.find(rowId);
    // Null for an unknown id, including a row whose item was already removed.
    return found == items_.end() ? nullptr : found->second;
}

// "struct": the string table has an entry of the same name, brought in by the using above.
bool BatchDownloadHost::SetTerminal(struct S_SET_TERMINAL& request)
{
    // The request goes to the core identity write unchanged, and its result is returned as is.
    return WriteTerminalIdentityForJob(request);
}

bool BatchDownloadHost::WriteAppLog(S_SET_APP_LOG& request)
{
    CMesCheck mes;
    mes.InitData();   // a failure is remembered and reported by the database step
    // The step gets a pointer to this call's local client, which goes away when the call returns.
    return AppLogStep(&mes).Run(request);
}
