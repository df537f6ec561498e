/*
 * Shows the application-key page: a start/stop button, an optional application identifier and one
 * list item per port row. A PortRowsController runs the jobs and calls back into this page, mostly
 * from job threads, so each report is posted to the window's thread, where ShowRow and ItemOf keep
 * one item per row id. While jobs run, a 500 ms timer ticks the controller. Closing and each new
 * start first wait for earlier jobs to end.
 */
#include "ui/appdata/appkeypage.h"

#include "identity/sidelists.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/controlsizes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

constexpr int kPortTickMs = 500;
constexpr int kJobEndWaitMs = 40000;
enum Column { ColPort, ColStatus, ColTime, ColModel, ColSerial, ColPn, ColAppId };

} // namespace

AppKeyPage::AppKeyPage(std::mutex& listLock, ServerExchange server, QWidget* parent)
    : QWidget(parent), server_(std::move(server))
{
    setObjectName("tabAppKeyDownload");
    // The page passes itself as both host and observer, so the controller's reports land in the
    // methods below.
    controller_ = std::make_unique<PortRowsController>(RowJobKind::AppKey, listLock,
                                                       static_cast<PortRowsHost&>(*this),
                                                       static_cast<PortRowsObserver&>(*this));
    BuildControls();
    portTimer_.setInterval(kPortTickMs);
    connect(&portTimer_, &QTimer::timeout, this, [this] { controller_->Tick(); });
}

AppKeyPage::~AppKeyPage()
{
    Close();
}

void AppKeyPage::Close()
{
    portTimer_.stop();
    controller_->Stop();
    WaitForJobs();
    controller_->Close();
}

void AppKeyPage::WaitForJobs()
{
    // A job may be waiting for this thread (a row update, a server request): keep answering
    // until every job has ended.
    QElapsedTimer waited;
    waited.start();
    // The wait gives up after kJobEndWaitMs (40 s), so a job that never ends cannot hold the
    // window forever. Each round pumps events for up to 10 ms and then sleeps 10 ms.
    while (controller_->RunningJobs() > 0 && waited.elapsed() < kJobEndWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

void AppKeyPage::BuildControls()
{
    chkAppId_ = new QCheckBox(FormText("chkAppId"), this);
    chkAppId_->setObjectName("chkAppId");
    cbbAPPID_ = new QComboBox(this);
    cbbAPPID_->setObjectName("cbbAPPID");
    cbbAPPID_->setEnabled(false);
    // Each entry shows the display text and carries the identifier as item data, which
    // btnDownloadKeyClick reads; no entry is preselected.
    for (const ID_ITEM& item : ReadIdentifierList("APPID"))
        cbbAPPID_->addItem(Utf8(item.display), Utf8(item.identifier));
    cbbAPPID_->setCurrentIndex(-1);
    btnDownloadKey_ = new QPushButton(Str(S_START), this);
    btnDownloadKey_->setObjectName("btnDownloadKey");
    lvPorts_ = new QTreeWidget(this);
    lvPorts_->setObjectName("lvPorts");
    lvPorts_->setRootIsDecorated(false);
    lvPorts_->setHeaderLabels({FormText("lvPorts.port"), FormText("lvPorts.status"), FormText("lvPorts.time"),
                               FormText("lvPorts.model"), FormText("lvPorts.sn"), FormText("lvPorts.pn"),
                               FormText("lvPorts.appid")});
    FitColumnsToHeaders(lvPorts_);

    auto* controls = new QHBoxLayout;
    controls->addWidget(chkAppId_);
    controls->addWidget(cbbAPPID_, 1);
    controls->addWidget(btnDownloadKey_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(lvPorts_);

    connect(chkAppId_, &QCheckBox::toggled, cbbAPPID_, &QComboBox::setEnabled);
    connect(btnDownloadKey_, &QPushButton::clicked, this, &AppKeyPage::btnDownloadKeyClick);
}

bool AppKeyPage::Running() const
{
    return controller_->Running();
}

void AppKeyPage::StopDownload()
{
    if (controller_->RunningFlag())
        controller_->Stop();
}

void AppKeyPage::btnDownloadKeyClick()
{
    // While the run flag is set, the button acts as stop.
    if (controller_->RunningFlag()) {
        controller_->Stop();
        return;
    }
    std::string appId;
    // With the box unchecked, appId stays empty; when it is checked, a selection is required and
    // its item data is sent.
    if (chkAppId_->isChecked()) {
        if (cbbAPPID_->currentIndex() < 0) {
            emit informationRaised(Str(S_SELECT_APP_ID));
            return;
        }
        appId = cbbAPPID_->currentData().toString().toStdString();
    }
    // Jobs of an earlier run may still be ending; the start waits for them, answering their calls
    // meanwhile.
    WaitForJobs();
    controller_->Start({appId, false});
}

QTreeWidgetItem* AppKeyPage::ItemOf(uint64_t row) const
{
    for (int i = 0; i < lvPorts_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvPorts_->topLevelItem(i);
        // The row id is kept in the port column's user data, set when ShowRow creates the item;
        // the lookup is linear.
        if (item->data(ColPort, Qt::UserRole).toULongLong() == row)
            return item;
    }
    return nullptr;
}

void AppKeyPage::ShowRow(const PORT_ROW_VIEW& row)
{
    QTreeWidgetItem* item = ItemOf(row.row);
    // A report for an unknown row creates its item, so a change arriving for a row not yet shown
    // still appears.
    if (!item) {
        item = new QTreeWidgetItem(lvPorts_);
        item->setData(ColPort, Qt::UserRole, QVariant::fromValue<qulonglong>(row.row));
    }
    item->setText(ColPort, Utf8(row.portName));
    item->setText(ColStatus, Utf8(row.status));
    item->setText(ColTime, Utf8(row.time));
    item->setText(ColModel, DisplayText(row.model));
    item->setText(ColSerial, DisplayText(row.serialNumber));
    item->setText(ColPn, DisplayText(row.pn));
    item->setText(ColAppId, DisplayText(row.appId));
    item->setData(ColAppId, Qt::UserRole, DisplayText(row.spare));
}

void AppKeyPage::RowAdded(const PORT_ROW_VIEW& row)
{
    // The row is captured by value, so the posted copy outlives the job's call.
    PostToGuiThread(this, [this, row] { ShowRow(row); });
}

void AppKeyPage::RowChanged(const PORT_ROW_VIEW& row)
{
    PostToGuiThread(this, [this, row] { ShowRow(row); });
}

void AppKeyPage::RowRemoved(uint64_t row)
{
    // Deleting the tree item removes it from the list; an unknown row gives null, and deleting
    // null does nothing.
    PostToGuiThread(this, [this, row] { delete ItemOf(row); });
}

void AppKeyPage::RunningChanged(bool running)
{
    PostToGuiThread(this, [this, running] {
        btnDownloadKey_->setText(Str(running ? S_STOP : S_START));
        chkAppId_->setEnabled(!running);
        cbbAPPID_->setEnabled(!running && chkAppId_->isChecked());
        running ? portTimer_.start() : portTimer_.stop();
        emit runningChanged(running);
    });
}

int AppKeyPage::ServerRequest(std::string& body, const std::string& operation)
{
    // The server is asked on the window's thread; the job waits for the answer.
    return SendToGuiThread(this, [&] {
        std::string error;
        const int answer = server_ ? server_(body, operation, error) : 0;
        // Only an answer other than 1 that carries a message is reported; without a server
        // function the answer is 0 and nothing is shown.
        if (answer != 1 && !error.empty())
            emit errorRaised(Utf8(error));
        return answer;
    });
}

void AppKeyPage::ClearStatusLine()
{
    PostToGuiThread(this, [this] { emit statusLineCleared(); });
}
