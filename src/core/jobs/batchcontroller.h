#pragma once
// The batch download without its window: one row per serial port, each with its own download
// job, and the cyclic mode of a production line, where every terminal whose port shows up is
// downloaded once, by itself, within about a second, and not again while it stays plugged in.
//
// Whoever owns the batch (the batch window, or the console batch) owns a 500 ms timer that
// calls Tick(), forwards the operator's actions, and shows what the observer reports. Those
// calls come from one thread, the owner's. Job threads enter only through the rows' job
// owners; the row list is guarded by a lock, so both sides may touch it at once.
//
// Observer calls come in the order the changes happened, one at a time, from the owner's
// thread or from a job thread, never while the row lock is held. An observer must not wait
// for the owner's thread (a window queues the copies to its own thread).
#include "jobs/batchrow.h"
#include "jobs/jobrequests.h"
#include "package/tasktree.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void RowAdded(const BATCH_ROW_VIEW& row) = 0;
    virtual void RowChanged(const BATCH_ROW_VIEW& row) = 0;
    virtual void RowRemoved(const BATCH_ROW_VIEW& row) = 0;
    // Cyclic mode went on or off (caption of the cycle button, the filter controls).
    virtual void CycleChanged(bool cycling) {}
    // A row's job has begun (reported before its first progress).
    virtual void DownloadStarted(const BATCH_ROW_VIEW& row) {}
    // A row's job has ended; the row shows the outcome in a RowChanged before this.
    virtual void DownloadEnded(const BATCH_DOWNLOAD_REPORT& report) {}
};

// The requests of the rows' jobs that the program around the batch answers (the main
// window's identity write and log step). Called on job threads, several at once.
class BatchHost {
public:
    virtual ~BatchHost() = default;
    virtual bool SetTerminal(S_SET_TERMINAL& request) = 0;
    virtual bool WriteAppLog(S_SET_APP_LOG& request) = 0;
};

// What pressing Enter in a row's flow-number edit leads to.
struct BATCH_FLOW_ENTER {
    bool started = false;       // the row's download started
    uint64_t focusRow = 0;      // the row whose flow-number edit gets the focus, 0 for none
    bool selectText = false;    // select the text of that edit (the number was refused)
};

class BatchController : private BatchJobEvents {
public:
    // The filter text is read from the settings file (section "BatchDown", key "ComFilter").
    // tree must stay unchanged until Close() has returned.
    BatchController(TaskTree& tree, const BATCH_SETTINGS& settings, BatchHost& host,
                    BatchObserver& observer);
    // Closes the batch when Close() was not called.
    ~BatchController();
    BatchController(const BatchController&) = delete;
    BatchController& operator=(const BatchController&) = delete;

    // Replaces every row by a fresh row for each present port and leaves cyclic mode.
    void RefreshPorts();
    // The timer's work: rows for new ports, cyclic starts, removal of rows whose port is gone.
    void Tick();

    // Cyclic mode; it cannot start while flow numbers are used. Stopping stops every job.
    bool CycleAllowed() const { return !settings_.useFlowNumber; }
    bool StartCycle();
    void StopCycle();
    bool Cycling() const;

    // The port filter ("过滤串口" ticked with its text); refused while cycling.
    bool SetFilter(bool enabled, const std::string& text);
    std::string FilterText() const;
    bool FilterEnabled() const;
    // The prefix that the ticks apply (empty: every port).
    std::string ActiveFilter() const;

    // Starts a row's download; false when the row is unknown, leaving or running, when its
    // flow number is refused ("流程号格式错误") or the job cannot start (the row shows why).
    bool StartRow(uint64_t rowId);
    // Stops a row's download; the row reports the cancellation.
    void StopRow(uint64_t rowId);
    // The text of a row's flow-number edit.
    void SetFlowNumber(uint64_t rowId, const std::string& text);
    // Enter in a row's flow-number edit: start it, or refuse the number.
    BATCH_FLOW_ENTER FlowNumberEntered(uint64_t rowId);
    // While flow numbers are used: the first row whose flow number is missing or wrong, for
    // the focus when no flow-number edit has it. 0 when none.
    uint64_t RowToFocus() const;
    // The next row after rowId, in list order and around, whose flow-number edit is enabled
    // and whose flow number is missing or wrong. 0 when none.
    uint64_t NextFocusRow(uint64_t rowId) const;

    // The rows in list order, leaving ones included.
    std::vector<BATCH_ROW_VIEW> Rows() const;
    // Jobs not yet ended.
    size_t RunningJobs() const;

    // Stops every job without a report, waits for all of them (calling whileWaiting about
    // every 100 ms meanwhile, so that a window keeps answering its jobs), drops the rows and
    // writes the filter text to the settings file. Once closed, the batch does nothing more.
    void Close(const std::function<void()>& whileWaiting = {});

private:
    // One observer call waiting to be made.
    struct Notice {
        enum Kind { Added, Changed, Removed, Cycle, Started, Ended } kind = Changed;
        BATCH_ROW_VIEW row;
        BATCH_DOWNLOAD_REPORT report;
        bool cycling = false;
    };
    using RowList = std::vector<std::unique_ptr<BatchRow>>;

    // BatchJobEvents, on job threads.
    void RowJobStarted(uint64_t rowId) override;
    void RowProgress(uint64_t rowId, const PROGRESS_MSG& msg) override;
    void RowJobEnded(uint64_t rowId, THREAD_PARAM& job, int32_t result) override;
    bool RowSetTerminal(S_SET_TERMINAL& request) override { return host_.SetTerminal(request); }
    bool RowWriteAppLog(S_SET_APP_LOG& request) override { return host_.WriteAppLog(request); }

    // With the row lock held.
    BatchRow* FindRow(uint64_t rowId) const;
    BatchRow* FindPresentRow(const std::string& port) const;
    BatchRow& AppendRow(const std::string& port, int startCounter);
    void RemoveOrRelease(size_t index, RowList& removed);
    bool FlowNumberNeeded(const BatchRow& row) const;
    void Changed(BatchRow& row);
    void Queue(Notice notice);
    void QueueRow(Notice::Kind kind, BatchRow& row);

    // Without the row lock.
    void Deliver();
    void ReapDeparted();
    static void Dispose(RowList& rows);
    void StartRows(const std::vector<uint64_t>& rowIds);

    TaskTree& tree_;
    const BATCH_SETTINGS settings_;
    BatchHost& host_;
    BatchObserver& observer_;

    mutable std::mutex rowsMutex_;
    std::condition_variable jobEnded_;
    RowList rows_;
    RowList departed_;      // removed rows whose job thread is still to be awaited
    uint64_t nextRowId_ = 1;
    bool cycling_ = false;
    bool filterEnabled_ = false;
    std::string filterText_;
    bool closed_ = false;

    std::mutex queueMutex_;
    std::deque<Notice> notices_;
    std::mutex deliverMutex_;
};
