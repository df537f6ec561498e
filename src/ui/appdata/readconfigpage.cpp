/*
 * Shows configuration reads from terminals on the serial ports, and MES lookups by serial number.
 * A PortRowsController owns the row jobs and reports rows and running state through the observer
 * overrides, which may run on any thread. Each override therefore posts its work to the GUI thread
 * before it touches a widget. A half-second timer calls the controller's Tick only while it is
 * running. Selecting a row fetches that row's stored block from the controller and splits it into
 * the details list. The details can be copied one value at a time by double-click, or all at once.
 * Close stops the jobs, waits for them and then closes the controller; the destructor calls it
 * too.
 */
#include "ui/appdata/readconfigpage.h"

#include "appdata/configentries.h"
#include "appdata/mesconfigquery.h"
#include "identity/labelprinter.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/controlsizes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

// Tick period while running. The wait cap means WaitForJobs gives up after 40 s even if jobs
// remain.
constexpr int kPortTickMs = 500;
constexpr int kJobEndWaitMs = 40000;
// The column order matches the header labels. ColPort also carries each row's id under
// Qt::UserRole.
enum Column { ColPort, ColStatus, ColModel, ColSerial, ColTime };

} // namespace

ReadConfigPage::ReadConfigPage(std::mutex& listLock, CMesCheck& mes, LabelPrinter printer,
                               QWidget* parent)
    : QWidget(parent), mes_(mes), printer_(std::move(printer))
{
    setObjectName("tsReadConfig");
    // The page is both host and observer; the casts pick the private bases.
    controller_ = std::make_unique<PortRowsController>(RowJobKind::ReadConfig, listLock,
                                                       static_cast<PortRowsHost&>(*this),
                                                       static_cast<PortRowsObserver&>(*this));
    BuildControls();
    // Applies the initial POS mode: the serial edit is disabled, silver and empty.
    rbDownFromPosClick();
    portTimer_.setInterval(kPortTickMs);
    connect(&portTimer_, &QTimer::timeout, this, [this] { controller_->Tick(); });
}

ReadConfigPage::~ReadConfigPage()
{
    Close();
}

// The order matters. The timer stops first so Tick is not called during shutdown. The jobs are
// then asked to stop, and events are pumped while they finish, because a job may be blocked on a
// GUI-thread call. Only then is the controller closed.
void ReadConfigPage::Close()
{
    portTimer_.stop();
    controller_->Stop();
    WaitForJobs();
    controller_->Close();
}

void ReadConfigPage::WaitForJobs()
{
    // A job may be waiting for this thread (a row update, a server request): keep answering
    // until every job has ended.
    QElapsedTimer waited;
    waited.start();
    // Each pass pumps events for up to 10 ms and then sleeps 10 ms, so one pass takes about 20 ms.
    // After 40000 ms the loop ends even if RunningJobs is still above zero.
    while (controller_->RunningJobs() > 0 && waited.elapsed() < kJobEndWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

void ReadConfigPage::BuildControls()
{
    rbDownFromPos_ = new QRadioButton(FormText("rbDownFromPos"), this);
    rbDownFromPos_->setObjectName("rbDownFromPos");
    rbDownFromPos_->setChecked(true);
    rbDownFromDB_ = new QRadioButton(FormText("rbDownFromDB"), this);
    rbDownFromDB_->setObjectName("rbDownFromDB");
    edtSN_ = new QLineEdit(this);
    edtSN_->setObjectName("edtSN");
    chkRCPrintLable_ = new QCheckBox(FormText("chkRCPrintLable"), this);
    chkRCPrintLable_->setObjectName("chkRCPrintLable");
    btnRCReadConfig_ = new QPushButton(Str(S_START), this);
    btnRCReadConfig_->setObjectName("btnRCReadConfig");
    btnCopyResult_ = new QPushButton(FormText("btnCopyResult"), this);
    btnCopyResult_->setObjectName("btnCopyResult");

    lvRCShowConfig_ = new QTreeWidget(this);
    lvRCShowConfig_->setObjectName("lvRCShowConfig");
    lvRCShowConfig_->setRootIsDecorated(false);
    lvRCShowConfig_->setHeaderLabels({FormText("lvRCShowConfig.port"), FormText("lvRCShowConfig.status"),
                                      FormText("lvRCShowConfig.model"), FormText("lvRCShowConfig.sn"),
                                      FormText("lvRCShowConfig.time")});
    lvRCDetails_ = new QTreeWidget(this);
    lvRCDetails_->setObjectName("lvRCDetails");
    lvRCDetails_->setRootIsDecorated(false);
    lvRCDetails_->setHeaderLabels({FormText("lvRCDetails.name"), FormText("lvRCDetails.data")});
    FitColumnsToHeaders(lvRCShowConfig_);
    FitColumnsToHeaders(lvRCDetails_);
    status_ = new QLabel(this);
    status_->setObjectName("RCStatusPanel");

    auto* controls = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{rbDownFromPos_, rbDownFromDB_, edtSN_, chkRCPrintLable_,
                                                      btnRCReadConfig_, btnCopyResult_})
        controls->addWidget(w);
    auto* lists = new QHBoxLayout;
    // The stretch factors 3:2 give the port list three fifths of the width.
    lists->addWidget(lvRCShowConfig_, 3);
    lists->addWidget(lvRCDetails_, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(lists);
    layout->addWidget(status_);

    connect(rbDownFromPos_, &QRadioButton::clicked, this, &ReadConfigPage::rbDownFromPosClick);
    // Both radios share one handler. It reads only the POS button's state, so a click on either
    // one sets the mode.
    connect(rbDownFromDB_, &QRadioButton::clicked, this, &ReadConfigPage::rbDownFromPosClick);
    // Pressing Enter in the serial edit presses the start button.
    connect(edtSN_, &QLineEdit::returnPressed, btnRCReadConfig_, &QPushButton::click);
    connect(btnRCReadConfig_, &QPushButton::clicked, this, &ReadConfigPage::btnRCStartDownClick);
    connect(lvRCShowConfig_, &QTreeWidget::itemSelectionChanged, this, &ReadConfigPage::lvRCShowConfigSeletItem);
    connect(lvRCDetails_, &QTreeWidget::itemSelectionChanged, this, &ReadConfigPage::lvRCDetailsSelectItem);
    connect(lvRCDetails_, &QTreeWidget::itemDoubleClicked, this, &ReadConfigPage::lvRCDetailsDblClick);
    connect(btnCopyResult_, &QPushButton::clicked, this, &ReadConfigPage::btnCopyResultClick);
}

bool ReadConfigPage::Running() const
{
    return controller_->Running();
}

QString ReadConfigPage::StatusText() const
{
    return status_->text();
}

void ReadConfigPage::SetStatus(const QString& text)
{
    status_->setText(text);
}

// In POS mode the serial edit is disabled, silver and cleared, and the port list is enabled. In
// database mode the edit is white and focused, and the port list is disabled.
void ReadConfigPage::rbDownFromPosClick()
{
    const bool fromPos = rbDownFromPos_->isChecked();
    edtSN_->setEnabled(!fromPos);
    lvRCShowConfig_->setEnabled(fromPos);
    edtSN_->setStyleSheet(fromPos ? "background-color: silver" : "background-color: white");
    if (fromPos)
        edtSN_->clear();
    else
        edtSN_->setFocus();
}

// The database mode runs the MES query in either case. In POS mode the same button stops a run and
// stays disabled until RunningChanged re-enables it. If label printing is ticked and the probe
// returns 0, the run does not start.
void ReadConfigPage::btnRCStartDownClick()
{
    SetStatus({});
    if (rbDownFromDB_->isChecked()) {
        QueryDatabase();
        return;
    }
    if (controller_->RunningFlag()) {
        btnRCReadConfig_->setEnabled(false);
        controller_->Stop();
        return;
    }
    if (chkRCPrintLable_->isChecked() && PrintLabel(kLabelProbe, {}) == 0) {
        SetStatus(Str(S_RUN_LABEL_PRINTER));
        return;
    }
    lvRCDetails_->clear();
    // Jobs from an earlier run must end before new ones start. The start options are an empty
    // string and the print flag.
    WaitForJobs();
    controller_->Start({"", chkRCPrintLable_->isChecked()});
}

// An empty trimmed serial only refocuses the edit, with no signals. runningChanged brackets the
// blocking query so the main window locks its controls. The page is passed as the host, so the
// query can print through PrintLabel. Afterwards the edit is focused and selected for the next
// serial.
void ReadConfigPage::QueryDatabase()
{
    const std::string serial = edtSN_->text().trimmed().toStdString();
    if (serial.empty()) {
        edtSN_->setFocus();
        return;
    }
    emit runningChanged(true);
    const MES_CONFIG_QUERY query = QueryConfigFromMes(mes_, serial, chkRCPrintLable_->isChecked(), *this);
    if (!query.errorText.empty())
        emit errorRaised(Utf8(query.errorText));
    // The block is shown when either the block or the entries are non-empty, which can leave the
    // details list with no rows.
    if (!query.block.empty() || !query.entries.empty())
        ShowBlock(query.block);
    if (!query.statusText.empty())
        SetStatus(Utf8(query.statusText));
    emit runningChanged(false);
    edtSN_->setFocus();
    edtSN_->selectAll();
}

// A linear scan by the row id stored in the port column; it returns nullptr when no item carries
// that id.
QTreeWidgetItem* ReadConfigPage::ItemOf(uint64_t row) const
{
    for (int i = 0; i < lvRCShowConfig_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvRCShowConfig_->topLevelItem(i);
        if (item->data(ColPort, Qt::UserRole).toULongLong() == row)
            return item;
    }
    return nullptr;
}

// Creates the item or updates it, so an update for a row not yet shown also creates it.
void ReadConfigPage::ShowRow(const PORT_ROW_VIEW& row)
{
    QTreeWidgetItem* item = ItemOf(row.row);
    if (!item) {
        item = new QTreeWidgetItem(lvRCShowConfig_);
        item->setData(ColPort, Qt::UserRole, QVariant::fromValue<qulonglong>(row.row));
    }
    item->setText(ColPort, Utf8(row.portName));
    item->setText(ColStatus, Utf8(row.status));
    item->setText(ColModel, DisplayText(row.model));
    item->setText(ColSerial, DisplayText(row.serialNumber));
    item->setText(ColTime, Utf8(row.time));
}

void ReadConfigPage::RowAdded(const PORT_ROW_VIEW& row)
{
    // The row is captured by value, so the posted call does not depend on the caller's reference.
    PostToGuiThread(this, [this, row] { ShowRow(row); });
}

void ReadConfigPage::RowChanged(const PORT_ROW_VIEW& row)
{
    PostToGuiThread(this, [this, row] { ShowRow(row); });
}

void ReadConfigPage::RowRemoved(uint64_t row)
{
    // Deleting the item removes it from the tree; deleting nullptr, for a row already gone, does
    // nothing.
    PostToGuiThread(this, [this, row] { delete ItemOf(row); });
}

void ReadConfigPage::RowSelected(uint64_t row)
{
    // The lookup runs when the posted call executes, so a row removed in the meantime is skipped.
    // Otherwise the row becomes current and its details are filled.
    PostToGuiThread(this, [this, row] {
        if (QTreeWidgetItem* item = ItemOf(row)) {
            lvRCShowConfig_->setFocus();
            lvRCShowConfig_->setCurrentItem(item);
            lvRCShowConfigSeletItem();
        }
    });
}

void ReadConfigPage::RunningChanged(bool running)
{
    PostToGuiThread(this, [this, running] {
        // This re-enables the button that a stop click disabled, and it keeps the timer running
        // only while jobs run.
        btnRCReadConfig_->setText(Str(running ? S_STOP : S_START));
        btnRCReadConfig_->setEnabled(true);
        running ? portTimer_.start() : portTimer_.stop();
        emit runningChanged(running);
    });
}

// Runs on job threads as well. A supplied printer always takes precedence. Otherwise kLabelProbe
// checks readiness and any other kind prints the block.
int ReadConfigPage::PrintLabel(int kind, const std::string& block)
{
    if (printer_)
        return printer_(kind, block);
    // The label-printing program over its local socket.
    return kind == kLabelProbe ? LabelPrinterReady() : PrintIdentityLabel(block);
}

// The entries are listed even when the block is incomplete; in that case the status also reports a
// format error.
bool ReadConfigPage::ShowBlock(const std::string& block)
{
    lvRCDetails_->clear();
    CONFIG_ENTRIES entries;
    const bool complete = SplitConfigBlock(block, entries);
    for (const auto& [name, value] : entries) {
        auto* item = new QTreeWidgetItem(lvRCDetails_);
        item->setText(0, DisplayText(name));
        item->setText(1, DisplayText(value));
    }
    if (!complete)
        SetStatus(Str(S_RECEIVED_DATA_FORMAT_ERROR));
    return complete;
}

// With no current item, or a deselected one, the details are cleared. Otherwise the block is
// fetched by the row id in the port column.
void ReadConfigPage::lvRCShowConfigSeletItem()
{
    QTreeWidgetItem* item = lvRCShowConfig_->currentItem();
    if (!item || !item->isSelected()) {
        lvRCDetails_->clear();
        return;
    }
    ShowBlock(controller_->ConfigBlock(item->data(ColPort, Qt::UserRole).toULongLong()));
}

void ReadConfigPage::lvRCDetailsSelectItem()
{
    QTreeWidgetItem* item = lvRCDetails_->currentItem();
    // The status shows "name, value" with the value trimmed.
    if (item && item->isSelected())
        SetStatus(item->text(0) + ", " + item->text(1).trimmed());
}

// Empty text leaves both the clipboard and the status unchanged.
void ReadConfigPage::CopyText(const QString& text)
{
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    SetStatus(Str(S_COPY_TO_CLIPBOARD_DONE));
}

void ReadConfigPage::lvRCDetailsDblClick(QTreeWidgetItem* item)
{
    if (item)
        CopyText(item->text(1).trimmed());
}

// Each entry becomes "name, value\r\n", so two entries give two CRLF-ended lines. An empty list
// gives empty text and copies nothing.
void ReadConfigPage::btnCopyResultClick()
{
    QString text;
    for (int i = 0; i < lvRCDetails_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvRCDetails_->topLevelItem(i);
        text += item->text(0).trimmed() + ", " + item->text(1).trimmed() + "\r\n";
    }
    CopyText(text);
}
