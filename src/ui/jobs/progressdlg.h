#pragma once
// "处理进度" (TfrmProcessDlg): runs one download job modally, for a download without the main
// window (the command line's download). The label labMsg and the bar progressbar show the
// job's progress; "终止(&S)" asks the job to stop. The dialog closes when the job has ended;
// Outcome() then tells 0 succeeded, 1 failed, 2 stopped.
#include "jobs/downloadjob.h"
#include "ui/shell/baseform.h"

#include <memory>

class CMesCheck;
class GuiJobOwner;
class ProgressCoalescer;
class QLabel;
class QProgressBar;
class TaskTree;

class TfrmProcessDlg : public TfrmBaseDialog {
    Q_OBJECT
public:
    enum Outcome { kSucceeded = 0, kFailed = 1, kStopped = 2 };

    // job: the record to run (its owner is set here); showResultBoxes: the message-box setting
    // of the run.
    TfrmProcessDlg(QWidget* parent, TaskTree& tree, CMesCheck* mes, THREAD_PARAM* job,
                   bool showResultBoxes);
    ~TfrmProcessDlg() override;

    int Outcome() const { return outcome_; }

    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window while the job runs only asks it to stop.
    void reject() override;

private:
    void StartJob();
    void ShowProgress(const PROGRESS_MSG& msg);
    void OnJobEnded(THREAD_PARAM& job, int32_t result);

    THREAD_PARAM* job_;
    bool showResultBoxes_;
    bool started_ = false;
    bool running_ = false;
    int outcome_ = kFailed;
    QLabel* labMsg_;
    QProgressBar* progressbar_;
    ProgressCoalescer* progress_;
    std::unique_ptr<GuiJobOwner> owner_;
};
