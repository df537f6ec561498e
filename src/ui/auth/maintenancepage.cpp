/*
 * Builds the maintenance page as four buttons that start disabled, each of which calls
 * RunOperation with its operation index; Install also wires btnCleanPSW1 if the form has it.
 * RunOperation picks the terminal and creates the card authority the first time. It then runs
 * RunMaintenance on a worker thread and keeps the sheet disabled while it runs. The worker queues
 * Finished back to this object, which joins the thread, takes over any port the operation chose
 * and re-enables the sheet. Status and message callbacks from the worker are queued the same way.
 */
#include "ui/auth/maintenancepage.h"

#include "auth/maintenancecardauthority.h"
#include "common/strings.h"
#include "ui/auth/cardwindow.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

using enum StringId;

MaintenancePage::MaintenancePage(TfrmMainForm& form, QWidget* sheet) : QWidget(sheet), form_(form), sheet_(sheet)
{
    setObjectName("MaintenancePage");
    auto* grid = new QGridLayout(this);
    grid->addWidget(AddButton("PedUnlock", Str(S_MAINT_PED_UNLOCK), 1), 0, 0);
    grid->addWidget(AddButton("btnCleanPSW", Str(S_MAINT_PAGE), 2), 0, 1);
    grid->addWidget(AddButton("btnCapkClean", Str(S_MAINT_CAPK_BUTTON), 3), 1, 0);
    grid->addWidget(AddButton("btnSystemFormat", Str(S_MAINT_FORMAT_BUTTON), 4), 1, 1);
    // Row 2 and column 2 absorb the spare space, so the 2×2 button grid stays packed at the top
    // left.
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(2, 1);
}

MaintenancePage::~MaintenancePage()
{
    // The worker's lambda uses this page, its authority and stop_, so destruction waits for a
    // running operation.
    if (worker_.joinable())
        worker_.join();
}

MaintenancePage* MaintenancePage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new MaintenancePage(form, sheet);
    layout->addWidget(page);
    // If the form has btnCleanPSW1, it runs operation 2 exactly as btnCleanPSW does; if not,
    // nothing is wired.
    if (auto* second = form.findChild<QPushButton*>("btnCleanPSW1"))
        connect(second, &QPushButton::clicked, page, [page] { page->RunOperation(2); });
    return page;
}

QPushButton* MaintenancePage::AddButton(const char* name, const QString& caption, int index)
{
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setEnabled(false);   // until a card grants the right
    connect(button, &QPushButton::clicked, this, [this, index] { RunOperation(index); });
    return button;
}

// The terminal as the identity write reaches it: the chosen port at 115200 bit/s or the chosen
// network terminal.
bool MaintenancePage::ChooseTarget(MAINTENANCE_TARGET& target)
{
    CommBar* comm = form_.Comm();
    if (comm->UseNetwork()) {
        POS pos;
        if (!comm->ChosenTerminal(pos)) {
            form_.Error(Str(S_PLS_SELECT_POS));
            return false;
        }
        target.network = true;
        target.host = pos.address;
        target.tcpPort = static_cast<uint32_t>(pos.port);
        return true;
    }
    auto* autoPort = form_.findChild<QCheckBox*>("chkAutoCOM");
    // When chkAutoCOM is checked and the comm bar yields candidate ports, the operation gets that
    // list; an empty list falls back to the single chosen port below.
    if (autoPort && autoPort->isChecked()) {
        target.candidatePorts = comm->PortsFromChosen();
        if (!target.candidatePorts.empty())
            return true;
    }
    const QString port = comm->ChosenPort();
    if (port.isEmpty()) {
        form_.Error(Str(S_PLS_SELECT_PORT));
        return false;
    }
    target.port = port.toStdString();
    return true;
}

void MaintenancePage::RunOperation(int index)
{
    // A click while an operation runs, or with no card window, does nothing.
    if (running_ || form_.Card() == nullptr)
        return;
    MAINTENANCE_TARGET target;
    if (!ChooseTarget(target))
        return;
    // The authority is built once and reused; it is given the card window's card and the card
    // window itself.
    if (!authority_)
        authority_ = std::make_unique<MaintenanceCardAuthority>(form_.Card()->Card(), *form_.Card());
    // A std::thread that is still joinable must not be assigned over, so any earlier worker is
    // joined first.
    if (worker_.joinable())
        worker_.join();
    running_ = true;
    stop_ = 0;
    sheet_->setEnabled(false);
    // The target is copied into the thread; stop_ is passed so StopWork can halt the operation
    // before it asks the card.
    worker_ = std::thread([this, index, target] {
        const MAINTENANCE_RESULT result = RunMaintenance(index, target, *authority_, *this, &stop_);
        QMetaObject::invokeMethod(this, [this, result] { Finished(result); }, Qt::QueuedConnection);
    });
}

void MaintenancePage::Finished(const MAINTENANCE_RESULT& result)
{
    // Finished is queued by the worker's last statement, so this join returns almost at once.
    if (worker_.joinable())
        worker_.join();
    // A port found by the automatic search becomes the comm bar's chosen port.
    if (!result.chosenPort.empty())
        form_.Comm()->ChoosePort(QString::fromStdString(result.chosenPort));
    form_.ClearStatusMessage();
    sheet_->setEnabled(true);
    running_ = false;
    emit operationEnded(result.ok);
}

void MaintenancePage::MaintenanceStatus(const std::string& text)
{
    QMetaObject::invokeMethod(this, [this, text = Utf8(text)] { form_.SetStatusMessage(text); },
                              Qt::QueuedConnection);
}

void MaintenancePage::MaintenanceMessage(const std::string& text, bool error)
{
    QMetaObject::invokeMethod(
        this, [this, text = Utf8(text), error] { error ? form_.Error(text) : form_.Information(text); },
        Qt::QueuedConnection);
}
