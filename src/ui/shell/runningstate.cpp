// Running state of the pages that run jobs: while a job runs, the controls that could start
// another one or change what the job uses are locked, and the page of the job stays the
// active page.
#include "ui/shell/mainform.h"

#include "ui/auth/cardwindow.h"
#include "ui/shell/commbar.h"
#include "ui/shell/downloadpage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>

namespace {

// The start controls of every page, locked while a job runs. Controls of pages that are not
// built are skipped.
constexpr const char* kStartControls[] = {
    // download page and communication bar
    "btnRefresh", "btnDelete", "tvTaskInfo", "cobBaudrate", "cobPorts", "chkSettime",
    "chkRebuildFileSys", "rbUseNetwork", "rbUseSerailPort", "btnSearchPos", "cobPoss",
    "btnClose", "btnOpen", "btnSave", "btnSaveAs", "chkSetCID", "btnCleanPSW1",
    "BtnBatchDownload", "btnMoreDownload", "chkWriteSnDB", "chkFlowNum", "chkDownBatteryId",
    "cbbDownBatteryId", "GroupBox8",
    // identity page
    "btnSetSN", "dbDownloadInfo", "chkSetTime1",
    // maintenance, parameters, application keys
    "btnCleanPSW", "PedUnlock", "btnCapkClean", "btnSystemFormat", "btnDownloadAppParam",
    "chkAppId", "cbbAPPID", "btnDownloadKey",
    // Q7 barcode device (its batch controls as while a batch runs)
    "btnQ7Read", "btnStartBatchDown", "chkTime", "chkSystemTime", "dtpDate", "dtpTime",
    "chkBatchPath", "btnBatchPath", "btnDownBatchTemp", "grpUnionPay", "grpStatic1",
    "grpStatic2", "grpStatic3",
    // barcode template device
    "cobTemplate", "sbRefresh", "btnTemplateLoad", "btnTemplateClear", "btnExportTemp",
    "btnLoadData", "btnBarcodeDownload", "cbbExpPubType", "chkTimeDate",
    // read configuration, USB boot
    "btnRCReadConfig", "chkRCPrintLable", "rbDownFromPos", "rbDownFromDB", "btnBootOpen",
};

// Unlocking leaves these to the authorisation card's rights.
constexpr const char* kCardControls[] = {
    "btnSetSN", "chkSetCID", "btnCleanPSW1", "btnCleanPSW", "PedUnlock", "btnCapkClean",
    "btnSystemFormat", "btnDownloadKey",
};

bool IsCardControl(const char* name)
{
    for (const char* card : kCardControls)
        if (std::string_view(card) == name)
            return true;
    return false;
}

} // namespace

void TfrmMainForm::LockStartControls()
{
    busy_ = true;
    for (const char* name : kStartControls)
        if (auto* control = Control<QWidget>(name))
            control->setEnabled(false);
    if (auto* end = Control<QWidget>("btnEndBatchDown"))
        end->setEnabled(true);
}

void TfrmMainForm::UnlockStartControls()
{
    busy_ = false;
    for (const char* name : kStartControls)
        if (auto* control = Control<QWidget>(name); control && !IsCardControl(name))
            control->setEnabled(true);
    auto ticked = [this](const char* name) {
        auto* box = Control<QCheckBox>(name);
        return box && box->isChecked();
    };
    if (auto* list = Control<QWidget>("cbbAPPID"))
        list->setEnabled(ticked("chkAppId"));
    if (auto* list = Control<QComboBox>("cbbDownBatteryId")) {
        list->setEnabled(ticked("chkDownBatteryId"));
        if (!list->isEnabled())
            list->setCurrentIndex(-1);
    }
    if (auto* end = Control<QWidget>("btnEndBatchDown"))
        end->setEnabled(false);
    comm_->ApplyMode();
    ApplyCardToWindow();
    if (card_)
        card_->StartPolling();
}

void TfrmMainForm::ApplyCardToWindow()
{
    // The card's rights decide every control that depends on them (ui/auth/cardwindow.cpp).
    if (card_)
        card_->Apply();
}

void TfrmMainForm::JobPageStarted(QWidget* page)
{
    LockStartControls();
    // Only a download stops the card poll; the other job pages follow the card while they run
    // (the key page stops when its card is removed).
    if (card_ && page == downloadPage_)
        card_->StopPolling();
    pageInUse_ = page;
}

void TfrmMainForm::JobPageEnded()
{
    pageInUse_ = nullptr;
    UnlockStartControls();
}
