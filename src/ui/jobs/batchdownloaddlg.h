#pragma once
// The batch download window "批量下载": one row per serial port, each downloading the open
// package with its own job, and the cyclic mode of a production line. The rows, counters and
// jobs live in the batch controller; the window forwards the operator's actions to it, drives
// its tick with the 500 ms timer TimerCheckCircle and shows what it reports.
//
// The controller reports from job threads as well as from this thread: every report is queued
// to this window's thread as a copy and shown there in arrival order.
#include "jobs/batchcontroller.h"

#include <QDialog>
#include <QTimer>

#include <map>
#include <memory>

class QCheckBox;
class QComboBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TfraBatchDownload_Item;

class TfrmBatchDownloadDlg : public QDialog, private BatchObserver {
    Q_OBJECT
public:
    // tree must stay unchanged while the window lives.
    TfrmBatchDownloadDlg(TaskTree& tree, const BATCH_SETTINGS& settings, BatchHost& host,
                         QWidget* parent = nullptr);
    ~TfrmBatchDownloadDlg() override;

    void done(int result) override;

private:
    // BatchObserver, on any thread.
    void RowAdded(const BATCH_ROW_VIEW& row) override;
    void RowChanged(const BATCH_ROW_VIEW& row) override;
    void RowRemoved(const BATCH_ROW_VIEW& row) override;
    void CycleChanged(bool cycling) override;

    // On this window's thread.
    void AddItem(const BATCH_ROW_VIEW& row);
    void ShowItem(const BATCH_ROW_VIEW& row);
    void RemoveItem(uint64_t rowId);
    void ShowCycle(bool cycling);

    void BuildControls();
    void FillFilterList();
    void ButtonCircleStartStopClick();
    void FilterChanged();
    void TimerCheckCircleTimer();
    void FocusMissingFlowNumber();
    void FlowNumberEntered(uint64_t rowId);
    TfraBatchDownload_Item* Item(uint64_t rowId) const;
    void Shutdown();

    bool useFlowNumber_;
    std::unique_ptr<BatchController> batch_;
    std::map<uint64_t, TfraBatchDownload_Item*> items_;
    QTimer TimerCheckCircle_;
    bool closed_ = false;

    QScrollArea* ScrollBox1_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QPushButton* ButtonCircleStartStop_ = nullptr;
    QCheckBox* chkFilterCom_ = nullptr;
    QComboBox* cbbFilterCom_ = nullptr;
    QPushButton* BL_RefreshCommPort_ = nullptr;
};

// What the rows' jobs ask of the program around the batch: the identity write is not offered
// by this window, and the database-and-log step runs with a client of its own per call, since
// several rows may log at once.
class BatchDownloadHost : public BatchHost {
public:
    bool SetTerminal(S_SET_TERMINAL& request) override;
    bool WriteAppLog(S_SET_APP_LOG& request) override;
};
