// The download page's start and stop button and the download job's notices.
#include "ui/shell/downloadpage.h"

#include "common/matchformat.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "ui/auth/cardwindow.h"
#include "ui/identity/moredownloaddlg.h"
#include "ui/jobs/guijobowner.h"
#include "ui/jobs/progresscoalescer.h"
#include "ui/package/tasktreemenu.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"
#include "ui/shell/statuspanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>

#include <new>

using enum StringId;

// Serves as both start and stop. While a job record exists, a click only asks that job to stop.
// Otherwise it builds, checks and starts a new record.
void DownloadPage::btnStartStopClick()
{
    form_.raise();
    form_.activateWindow();
    if (job_) {
        StopDownloadJob(job_.get(), true);
        return;
    }
    // Allocated without throwing, so a failed allocation shows the out-of-memory message instead
    // of leaving the handler by an exception.
    std::unique_ptr<THREAD_PARAM> job(new (std::nothrow) THREAD_PARAM);
    if (!job) {
        form_.Error(Str(S_MEMORY_NOT_ENOUGHT));
        return;
    }
    // The status line is cleared first, before any of the checks can fail and return.
    form_.ClearStatusMessage();
    if (!CheckStartInputs())
        return;
    FillJobRecord(*job);
    job->owner = owner_.get();
    // job_ takes the record before the start because JobRunning and the end handler both go by
    // job_. On a failed start it is reset, so the page counts as idle again.
    job_ = std::move(job);
    if (!StartDownloadJob(job_.get())) {
        job_.reset();
        form_.Error(Str(S_CREATE_THREAD_FAILED));
        return;
    }
    // Settings are saved only after a start that succeeded.
    form_.SaveSettings();
}

// Returns false when a job already runs, a check fails or the thread cannot start. The caller gets
// only this flag; the messages go to the main form.
bool DownloadPage::StartMoreDownload(const MORE_DOWNLOAD_FIELDS& fields)
{
    if (job_)
        return false;
    auto job = std::make_unique<THREAD_PARAM>();
    form_.ClearStatusMessage();
    if (!CheckStartInputs())
        return false;
    FillJobRecord(*job);
    // These fields are set after FillJobRecord, which resets setTerminal to 0, so the two steps
    // must stay in this order.
    job->setTerminal = 1;
    job->model = fields.model;
    job->serial = fields.serial;
    job->autoBmac = fields.autoBmac ? 1 : 0;
    job->writeDb = fields.writeDb ? 1 : 0;
    job->owner = owner_.get();
    job_ = std::move(job);
    if (!StartDownloadJob(job_.get())) {
        job_.reset();
        form_.Error(Str(S_CREATE_THREAD_FAILED));
        return false;
    }
    form_.SaveSettings();
    return true;
}

void DownloadPage::btnMoreDownloadClick()
{
    // The window is made once, on first use, and kept as a child of this page; later clicks only
    // show it again. Its host callbacks capture this page and route start, stop and errors back
    // here.
    if (!moreDownload_) {
        TfrmMoreDownloadForm::Host host;
        host.start = [this](const MORE_DOWNLOAD_FIELDS& fields) { return StartMoreDownload(fields); };
        host.stop = [this] {
            if (job_)
                StopDownloadJob(job_.get(), true);
        };
        host.showError = [this](const QString& text) { form_.Error(text); };
        moreDownload_ = new TfrmMoreDownloadForm(std::move(host), this);
        // Its boxes follow the card's rights from the start.
        if (form_.Card())
            form_.Card()->Apply();
    }
    moreDownload_->show();
    moreDownload_->raise();
    moreDownload_->activateWindow();
}

// Runs the checks in order (port or terminal, flow number, database write, battery identifier) and
// stops at the first failure after showing its message. The flow number and battery identifier are
// checked only when their box is both ticked and enabled.
bool DownloadPage::CheckStartInputs()
{
    CommBar* comm = form_.Comm();
    POS pos;
    if (!comm->UseNetwork() && comm->Ports()->currentIndex() < 0) {
        form_.Error(Str(S_PLS_SELECT_PORT));
        return false;
    }
    if (comm->UseNetwork() && !comm->ChosenTerminal(pos)) {
        form_.Error(Str(S_PLS_SELECT_POS));
        return false;
    }
    if (chkFlowNum_->isChecked() && chkFlowNum_->isEnabled()) {
        std::string flowNumber = TrimBlanks(edtFlowNum_->text().toStdString());
        // A flow number of only blanks trims to empty and fails before the pattern is tried.
        if (flowNumber.empty() || !MatchFormat(flowNumber, form_.FlowNumberPattern())) {
            form_.Error(Str(S_FLOW_NUM_FORMAT_INVALID));
            if (edtFlowNum_->isVisible())
                edtFlowNum_->setFocus();
            return false;
        }
    }
    PackageDocument& document = form_.Document();
    // Writing the database needs an open package with no unsaved changes in its task tree.
    if (chkWriteSnDB_->isChecked() && (document.Tree().Modified() || !document.IsOpen())) {
        form_.Error(Str(S_PKG_HAVE_MODIFY_PLS_SAVE));
        return false;
    }
    // The text before the first '=' must be one character: "A=Main" passes and "AB=Main" fails.
    // With no item chosen (index -1) the check is skipped.
    if (chkDownBatteryId_->isChecked() && chkDownBatteryId_->isEnabled() &&
        cbbDownBatteryId_->currentIndex() >= 0 &&
        cbbDownBatteryId_->currentText().section('=', 0, 0).size() != 1) {
        form_.Error(Str(S_BATTERY_ID_FORMAT_INVALID));
        return false;
    }
    return true;
}

// Copies the page's state into a job record. It uses a TCP link when the network and a terminal
// are chosen, else a serial link with the chosen port and baud rate; CheckStartInputs has already
// checked these choices.
void DownloadPage::FillJobRecord(THREAD_PARAM& job)
{
    CommBar* comm = form_.Comm();
    POS pos;
    if (comm->UseNetwork() && comm->ChosenTerminal(pos))
        LinkInitTcp(&job.link, pos.address.c_str(), static_cast<uint32_t>(pos.port));
    else
        LinkInitSerialByName(&job.link, comm->ChosenPort().toUtf8().constData(), comm->ChosenBaudRate());
    job.stop = 0;
    job.setClock = chkSettime_->isChecked();
    job.deleteAllUserFiles = chkRebuildFileSys_->isChecked();
    job.setCid = chkSetCID_->isChecked();
    job.syncDatabase = chkWriteSnDB_->isChecked();
    job.writeAppLog = chkWriteAppLog_->isChecked();
    if (chkFlowNum_->isChecked() && chkFlowNum_->isEnabled())
        job.flowNumber = TrimBlanks(edtFlowNum_->text().toStdString());
    PackageDocument& document = form_.Document();
    job.packageName = document.PackageFileName();
    job.packageDigest = document.DigestText();
    // The identifier is the first Latin-1 byte of the chosen item, for example 'A' from "A=Main".
    if (chkDownBatteryId_->isChecked() && chkDownBatteryId_->isEnabled() &&
        cbbDownBatteryId_->currentIndex() >= 0)
        job.batteryId = cbbDownBatteryId_->currentText().toLatin1().at(0);
    job.downloadVsim = chkDownVsim_->isChecked() && chkDownVsim_->isEnabled();
    job.checkCupKey = 0;
    // An unset choice (index -1) becomes 0, the first item.
    job.finishAction = std::max(0, cbbDownFinish1_->currentIndex());
    job.errorText.clear();
    job.setTerminal = 0;
}

// A setTerminal job leaves the start button disabled, so it is stopped from the more-download
// window; a plain job turns the button into Stop. Two buttons elsewhere on the main form, found by
// object name, are disabled when the job starts.
void DownloadPage::OnJobStarted(THREAD_PARAM& job)
{
    form_.JobPageStarted(this);
    if (job.setTerminal) {
        btnStartStop_->setEnabled(false);
        if (moreDownload_)
            moreDownload_->JobStarted();
    } else {
        btnStartStop_->setText(Str(S_STOP));
        btnStartStop_->setEnabled(true);
    }
    for (const char* name : {"btnDownloadKey", "btnRCReadConfig"})
        if (auto* button = form_.findChild<QPushButton*>(name))
            button->setEnabled(false);
    progress_->Start();
}

void DownloadPage::ShowProgress(const PROGRESS_MSG& msg)
{
    form_.SetStatusMessage(Utf8(FormatProgressLine(msg)));
}

void DownloadPage::OnJobEnded(THREAD_PARAM& job, int32_t result)
{
    progress_->Stop();
    // The end notice is the job's last call: its thread ends right after it.
    std::unique_ptr<THREAD_PARAM> record = std::move(job_);
    if (record.get() == &job)
        WaitDownloadJob(record.get());

    form_.JobPageEnded();
    if (job.setTerminal && moreDownload_)
        moreDownload_->JobEnded(job.resultBmac);
    btnStartStop_->setText(Str(S_START));
    btnStartStop_->setEnabled(true);

    // No record, or a set stop flag, counts as cancelled whatever the result. A failure prefers
    // the job's own error text; otherwise result 5 gives the string-table text followed by " [5]".
    // Success shows the time, with an information box only when no flow number was used.
    if (!record || job.stop.load() != 0) {
        form_.SetStatusMessage(Str(S_DOWNLOAD_CANCEL));
    } else if (result != 0) {
        std::string text = !job.errorText.empty()
            ? job.errorText
            : StrPrintf("%s [%d]", LoadStr(S_DOWN_TOOL_RETURN_ERROR), result);
        form_.SetStatusMessage(Str(S_DOWNLOAD_FAILED) + ": " + Utf8(text));
        form_.Error(Str(S_DOWN_FAILED_ERR_REASON) + "\n\n" + Utf8(text));
    } else {
        QString text = Utf8(StrPrintf("%s [%s]", LoadStr(S_DOWNLOAD_SUCCESS),
                                      FormatDisplayTime(LocalNow()).c_str()));
        form_.SetStatusMessage(text);
        if (job.flowNumber.empty())
            form_.Information(text);
    }
    menu_->RaiseOpenEditor();
}

// Asks the job to stop without waiting for it to end.
void DownloadPage::StopWork()
{
    if (job_)
        StopDownloadJob(job_.get(), true);
}

void DownloadPage::StopJobAndWait()
{
    if (!job_)
        return;
    StopDownloadJob(job_.get(), true);
    // The job still asks this thread for the task tree and reports its end here: keep the
    // events flowing until the end notice has been handled.
    QEventLoop loop;
    // Input events are excluded so no click can start or stop work during the wait.
    // WaitForMoreEvents blocks between events instead of spinning.
    while (job_)
        loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}
