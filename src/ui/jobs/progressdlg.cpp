/*
 * Runs one download job in a modal dialog whose only button asks the job to stop. The constructor
 * gives the job a GuiJobOwner whose end handler is OnJobEnded and whose progress goes through a
 * coalescer to ShowProgress. The job starts from a zero-delay timer after the first show.
 * OnJobEnded stops the coalescer, waits for the job, sets outcome_ from the stop flag and the
 * result, may show a message box, and closes the dialog. The destructor stops and waits for a job
 * that is still running.
 */
#include "ui/jobs/progressdlg.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "ui/jobs/guijobowner.h"
#include "ui/jobs/progresscoalescer.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/messageboxes.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

using enum StringId;

TfrmProcessDlg::TfrmProcessDlg(QWidget* parent, TaskTree& tree, CMesCheck* mes,
                               THREAD_PARAM* job, bool showResultBoxes)
    : TfrmBaseDialog(parent), job_(job), showResultBoxes_(showResultBoxes)
{
    setObjectName("TfrmProcessDlg");
    setWindowTitle(FormText("TfrmProcessDlg"));
    setModal(true);
    labMsg_ = new QLabel(this);
    labMsg_->setObjectName("labMsg");
    labMsg_->setMinimumWidth(360);
    progressbar_ = new QProgressBar(this);
    progressbar_->setObjectName("progressbar");
    progressbar_->setRange(0, 100);
    progressbar_->setValue(0);
    ClientLayout()->addWidget(labMsg_);
    ClientLayout()->addWidget(progressbar_);

    OkButton()->hide();
    CancelButton()->setText(FormText("btnStopJob"));
    // Drops the button's existing connections to this dialog, so a click reaches only
    // btnCancelClick and does not close the dialog.
    CancelButton()->disconnect(this);
    connect(CancelButton(), &QPushButton::clicked, this, &TfrmProcessDlg::btnCancelClick);

    progress_ = new ProgressCoalescer([this](const PROGRESS_MSG& msg) { ShowProgress(msg); }, this);
    owner_ = std::make_unique<GuiJobOwner>(
        tree, mes, this, *progress_,
        GuiJobOwner::Handlers{[](THREAD_PARAM&) {},
                              [this](THREAD_PARAM& job, int32_t result) { OnJobEnded(job, result); }});
    // The job reports through owner_, so owner_ must outlive the running job; the destructor body
    // waits for the job before the members are destroyed.
    job_->owner = owner_.get();
}

TfrmProcessDlg::~TfrmProcessDlg()
{
    if (running_) {
        // Only reached when the dialog is destroyed without being run to its end.
        StopDownloadJob(job_, false);
        WaitDownloadJob(job_);
    }
}

void TfrmProcessDlg::showEvent(QShowEvent* event)
{
    TfrmBaseDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        // A zero-delay timer lets the dialog paint before the job begins, and started_ keeps a
        // second show from starting the job again.
        QTimer::singleShot(0, this, &TfrmProcessDlg::StartJob);
    }
}

void TfrmProcessDlg::StartJob()
{
    progress_->Start();
    running_ = StartDownloadJob(job_);
    // A job that fails to start closes the dialog as rejected with kFailed and shows no message
    // box.
    if (!running_) {
        progress_->Stop();
        outcome_ = kFailed;
        done(QDialog::Rejected);
    }
}

void TfrmProcessDlg::ShowProgress(const PROGRESS_MSG& msg)
{
    labMsg_->setText(Utf8(msg.text) + " ...");
    uint32_t total = msg.total;
    uint32_t position = msg.position;
    // QProgressBar takes int, so both values are halved until the total fits and their ratio is
    // kept: a total of 3000000000 becomes 1500000000, and a position of 1000000000 becomes
    // 500000000.
    while (total > INT_MAX) {
        total >>= 1;
        position >>= 1;
    }
    progressbar_->setMaximum(static_cast<int>(total));
    // A position past the total is clamped, so the bar never goes beyond full.
    progressbar_->setValue(static_cast<int>(std::min(position, total)));
}

void TfrmProcessDlg::btnCancelClick()
{
    // The button is disabled so the stop is asked for once; the dialog stays open until the job
    // reports its end.
    CancelButton()->setEnabled(false);
    StopDownloadJob(job_, false);
}

void TfrmProcessDlg::reject()
{
    if (running_)
        btnCancelClick();
    else
        TfrmBaseDialog::reject();
}

void TfrmProcessDlg::OnJobEnded(THREAD_PARAM& job, int32_t result)
{
    // Runs on the user-interface thread from the queued end notice; progress stops first so that
    // no late update repaints over the result.
    progress_->Stop();
    WaitDownloadJob(&job);
    running_ = false;
    // A requested stop takes precedence: the job counts as kStopped with no message box, even if
    // it ended with 0.
    if (job.stop.load() != 0) {
        outcome_ = kStopped;
    } else if (result == 0) {
        if (showResultBoxes_)
            InformationBox(this, Str(S_DOWNLOAD_SUCCESS));
        outcome_ = kSucceeded;
    } else {
        if (showResultBoxes_) {
            // The job's own error text is preferred; otherwise a generic text is shown with the
            // numeric result in brackets.
            std::string text = !job.errorText.empty()
                ? job.errorText
                : StrPrintf("%s [%d]", LoadStr(S_DOWN_TOOL_RETURN_ERROR), result);
            ErrorBox(this, Str(S_DOWNLOAD_FAILED) + "\n" + Utf8(text));
        }
        outcome_ = kFailed;
    }
    done(outcome_ == kSucceeded ? QDialog::Accepted : QDialog::Rejected);
}
