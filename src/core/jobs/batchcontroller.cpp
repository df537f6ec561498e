/*
 * Keeps one row per serial port found and runs a download job per row on the job's own thread.
 * rowsMutex_ guards the rows, the cycle flag, the filter and closed_. Every change queues a Notice
 * with a snapshot of the row, and Deliver passes it to the observer only after the row lock is
 * released. Rows that go away while their job runs are stopped, marked leaving, and moved to
 * departed_ when the job ends. Their threads are awaited outside the lock by ReapDeparted, which
 * Tick and RefreshPorts call first and Close repeats until no rows remain.
 */
#include "jobs/batchcontroller.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "jobs/batchports.h"

#include <chrono>

namespace {

// The port filter text is read from this section and key in the constructor and written back by
// Close.
constexpr const char* kBatchSection = "BatchDown";
constexpr const char* kFilterKey = "ComFilter";
// Close wakes at least this often to reap rows and run its whileWaiting callback.
constexpr auto kCloseWaitSlice = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// A running row disables its download button and flow-number edit and enables its stop button; an
// idle row is the reverse.
void ShowRunning(BATCH_ROW_VIEW& view, bool running)
{
    view.running = running;
    view.downloadEnabled = !running;
    view.flowNumberEnabled = !running;
    view.stopEnabled = running;
}

} // namespace

BatchController::BatchController(TaskTree& tree, const BATCH_SETTINGS& settings, BatchHost& host,
                                 BatchObserver& observer)
    : tree_(tree), settings_(settings), host_(host), observer_(observer),
      filterText_(ReadSettingText(kBatchSection, kFilterKey, ""))
{
}

BatchController::~BatchController()
{
    // The destructor closes without a callback, waiting until every job has ended and been
    // awaited.
    Close();
}

// -------------------------------------------------------------------------------------------
// Rows, with the row lock held

BatchRow* BatchController::FindRow(uint64_t rowId) const
{
    for (const auto& row : rows_)
        if (row->view.id == rowId)
            return row.get();
    return nullptr;
}

// The row of a port that is still there (a leaving row belongs to the port's previous visit).
BatchRow* BatchController::FindPresentRow(const std::string& port) const
{
    for (const auto& row : rows_)
        if (!row->view.leaving && EqualsNoCase(row->view.portName, port))
            return row.get();
    return nullptr;
}

BatchRow& BatchController::AppendRow(const std::string& port, int startCounter)
{
    // Each row takes the next counter value as its id, so the id also tells rows of the same port
    // apart across visits.
    rows_.push_back(std::make_unique<BatchRow>(nextRowId_++, port, settings_, tree_,
                                               static_cast<BatchJobEvents&>(*this)));
    BatchRow& row = *rows_.back();
    // A startCounter of 0 leaves the row unarmed; 1 arms it for the cyclic start in Tick.
    row.view.startCounter = startCounter;
    QueueRow(Notice::Added, row);
    return row;
}

// A row without a job goes at once (into removed, to be disposed of without the lock); a row
// whose job runs is stopped without a report and goes when the job's end arrives.
void BatchController::RemoveOrRelease(size_t index, RowList& removed)
{
    BatchRow& row = *rows_[index];
    if (row.view.running) {
        // The leaving flag keeps a second removal from stopping the same job again.
        if (!row.view.leaving) {
            StopDownloadJob(row.job.get(), false);
            row.view.leaving = true;
            Changed(row);
        }
        return;
    }
    QueueRow(Notice::Removed, row);
    // The row is moved out before erase, so its job is awaited by the caller after it releases the
    // lock.
    removed.push_back(std::move(rows_[index]));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool BatchController::FlowNumberNeeded(const BatchRow& row) const
{
    return !BatchFlowNumberValid(row.view.flowNumber, settings_.flowNumberFormat);
}

void BatchController::Changed(BatchRow& row)
{
    QueueRow(Notice::Changed, row);
}

void BatchController::QueueRow(Notice::Kind kind, BatchRow& row)
{
    Notice notice;
    notice.kind = kind;
    // The version rises with every notice, so each snapshot of a row carries a higher number than
    // the one before.
    ++row.view.version;
    notice.row = row.view;
    Queue(std::move(notice));
}

void BatchController::Queue(Notice notice)
{
    // The queue has its own lock, so job threads and the UI thread can queue while Deliver runs
    // the observer.
    std::lock_guard lock(queueMutex_);
    notices_.push_back(std::move(notice));
}

// -------------------------------------------------------------------------------------------
// Without the row lock

void BatchController::Deliver()
{
    // Only one thread drains at a time, so notices reach the observer in queue order; a caller
    // blocked here may find its own notice already delivered.
    std::lock_guard deliver(deliverMutex_);
    for (;;) {
        Notice notice;
        {
            std::lock_guard lock(queueMutex_);
            if (notices_.empty())
                return;
            notice = std::move(notices_.front());
            notices_.pop_front();
        }
        switch (notice.kind) {
        case Notice::Added: observer_.RowAdded(notice.row); break;
        case Notice::Changed: observer_.RowChanged(notice.row); break;
        case Notice::Removed: observer_.RowRemoved(notice.row); break;
        case Notice::Cycle: observer_.CycleChanged(notice.cycling); break;
        case Notice::Started: observer_.DownloadStarted(notice.row); break;
        case Notice::Ended: observer_.DownloadEnded(notice.report); break;
        }
    }
}

// Rows that left after their job's end: the job thread is past its last call, so awaiting it
// takes no time.
void BatchController::ReapDeparted()
{
    RowList departed;
    {
        std::lock_guard lock(rowsMutex_);
        departed.swap(departed_);
    }
    Dispose(departed);
}

void BatchController::Dispose(RowList& rows)
{
    // The wait happens without rowsMutex_ because a job's thread takes that lock in its callbacks,
    // such as RowJobEnded; waiting with it held could deadlock.
    for (auto& row : rows)
        if (row->job)
            WaitDownloadJob(row->job.get());
    rows.clear();
}

void BatchController::StartRows(const std::vector<uint64_t>& rowIds)
{
    for (uint64_t id : rowIds)
        StartRow(id);
}

// -------------------------------------------------------------------------------------------
// Ports and the timer

void BatchController::RefreshPorts()
{
    // RefreshPorts rebuilds from an unfiltered port list and ends cyclic mode. A port with a
    // running job gets a new row beside its leaving one, and new rows start unarmed.
    ReapDeparted();
    std::vector<std::string> ports = ListBatchPorts("");
    RowList removed;
    std::vector<uint64_t> toStart;
    {
        std::lock_guard lock(rowsMutex_);
        if (closed_)
            return;
        // The loop runs backwards because RemoveOrRelease may erase the row at i.
        for (size_t i = rows_.size(); i-- > 0;)
            RemoveOrRelease(i, removed);
        cycling_ = false;
        Notice cycle;
        cycle.kind = Notice::Cycle;
        Queue(std::move(cycle));
        for (const std::string& port : ports) {
            BatchRow& row = AppendRow(port, 0);
            if (settings_.startAtOnce)
                toStart.push_back(row.view.id);
        }
    }
    // The order is fixed: notices first, then awaiting the removed jobs, then starting rows, since
    // StartRow takes the lock again and delivers on its own.
    Deliver();
    Dispose(removed);
    StartRows(toStart);
}

void BatchController::Tick()
{
    ReapDeparted();
    std::vector<std::string> ports = ListBatchPorts(ActiveFilter());
    RowList removed;
    std::vector<uint64_t> toStart;
    {
        std::lock_guard lock(rowsMutex_);
        if (closed_)
            return;
        // Every row is first marked unseen; rows still unseen after the port scan have lost their
        // port.
        for (auto& row : rows_)
            row->view.seen = false;
        for (const std::string& port : ports) {
            if (BatchRow* row = FindPresentRow(port)) {
                // Armed rows count ticks: the second tick that finds the port starts it.
                if (cycling_ && row->view.startCounter > 0 && ++row->view.startCounter > 1) {
                    toStart.push_back(row->view.id);
                    row->view.startCounter = 0;
                }
                row->view.seen = true;
                continue;
            }
            // A new port is armed with 1 unless it starts at once, so in cyclic mode it starts on
            // the following tick.
            BatchRow& row = AppendRow(port, settings_.startAtOnce ? 0 : 1);
            row.view.seen = true;
            if (settings_.startAtOnce)
                toStart.push_back(row.view.id);
        }
        // Leaving rows are skipped because they were already stopped and now wait for their job's
        // end.
        for (size_t i = rows_.size(); i-- > 0;)
            if (!rows_[i]->view.seen && !rows_[i]->view.leaving)
                RemoveOrRelease(i, removed);
    }
    Deliver();
    Dispose(removed);
    StartRows(toStart);
}

// -------------------------------------------------------------------------------------------
// Cyclic mode and the filter

bool BatchController::StartCycle()
{
    if (!CycleAllowed())
        return false;
    {
        std::lock_guard lock(rowsMutex_);
        if (closed_)
            return false;
        cycling_ = true;
        // Every present row is armed, including those not yet seen by a tick.
        for (auto& row : rows_)
            if (!row->view.leaving)
                row->view.startCounter = 1;
        Notice cycle;
        cycle.kind = Notice::Cycle;
        cycle.cycling = true;
        Queue(std::move(cycle));
    }
    Deliver();
    return true;
}

void BatchController::StopCycle()
{
    {
        std::lock_guard lock(rowsMutex_);
        if (closed_ || !cycling_)
            return;
        cycling_ = false;
        for (auto& row : rows_)
            if (row->view.running && !row->view.leaving)
                StopDownloadJob(row->job.get(), true);
        Notice cycle;
        cycle.kind = Notice::Cycle;
        Queue(std::move(cycle));
    }
    Deliver();
}

bool BatchController::Cycling() const
{
    std::lock_guard lock(rowsMutex_);
    return cycling_;
}

bool BatchController::SetFilter(bool enabled, const std::string& text)
{
    std::lock_guard lock(rowsMutex_);
    // The filter cannot change while cycling, because Tick filters its scan of the ports.
    if (cycling_ || closed_)
        return false;
    filterEnabled_ = enabled;
    filterText_ = text;
    return true;
}

std::string BatchController::FilterText() const
{
    std::lock_guard lock(rowsMutex_);
    return filterText_;
}

bool BatchController::FilterEnabled() const
{
    std::lock_guard lock(rowsMutex_);
    return filterEnabled_;
}

std::string BatchController::ActiveFilter() const
{
    std::lock_guard lock(rowsMutex_);
    // A disabled filter gives the same empty filter that RefreshPorts passes.
    return filterEnabled_ ? CutPortFilter(filterText_) : std::string();
}

// -------------------------------------------------------------------------------------------
// Row operations

bool BatchController::StartRow(uint64_t rowId)
{
    // StartRow works in two locked phases. The row's previous job is taken out in the first and
    // awaited between them without the lock, so the second phase checks the row again.
    std::unique_ptr<THREAD_PARAM> previous;
    bool refused = false;
    {
        std::lock_guard lock(rowsMutex_);
        BatchRow* row = FindRow(rowId);
        if (closed_ || !row || row->view.leaving || row->view.running)
            return false;
        // An invalid flow number marks the row as failed instead of starting it; the row's
        // previous job then stays in place.
        refused = settings_.useFlowNumber && FlowNumberNeeded(*row);
        if (refused) {
            row->Show(LoadStr(StringId::S_FLOW_NUM_FORMAT_INVALID), BatchRowColour::Failure);
            Changed(*row);
        } else {
            previous = std::move(row->job);
        }
    }
    Deliver();
    if (refused)
        return false;
    // The previous job has ended; its thread is at most finishing its last call.
    if (previous)
        WaitDownloadJob(previous.get());
    previous.reset();

    bool started = false;
    {
        std::lock_guard lock(rowsMutex_);
        BatchRow* row = FindRow(rowId);
        if (closed_ || !row || row->view.leaving || row->view.running)
            return false;
        // The job receives the trimmed flow number, or an empty one when flow numbers are off.
        row->job = row->MakeJob(settings_.useFlowNumber ? TrimBlanks(row->view.flowNumber) : "");
        row->owner.ForgetSerialNumber();
        row->startedAt = Clock::now();
        ShowRunning(row->view, true);
        row->Show("", BatchRowColour::Running);
        started = StartDownloadJob(row->job.get());
        // If the job cannot start, its error text is shown and the job is dropped, so the row is
        // idle again and can be retried.
        if (!started) {
            ShowRunning(row->view, false);
            row->Show(row->job->errorText, BatchRowColour::Failure);
            row->job.reset();
        }
        Changed(*row);
    }
    Deliver();
    return started;
}

void BatchController::StopRow(uint64_t rowId)
{
    std::lock_guard lock(rowsMutex_);
    BatchRow* row = FindRow(rowId);
    // Stopping with a report lets RowJobEnded show the stopped state; rows already leaving were
    // stopped silently and are left alone.
    if (row && row->view.running && !row->view.leaving)
        StopDownloadJob(row->job.get(), true);
}

void BatchController::SetFlowNumber(uint64_t rowId, const std::string& text)
{
    std::lock_guard lock(rowsMutex_);
    // Only the stored text changes, without a notice; validation waits for FlowNumberEntered or
    // StartRow.
    if (BatchRow* row = FindRow(rowId))
        row->view.flowNumber = text;
}

BATCH_FLOW_ENTER BatchController::FlowNumberEntered(uint64_t rowId)
{
    BATCH_FLOW_ENTER outcome;
    if (settings_.useFlowNumber) {
        std::lock_guard lock(rowsMutex_);
        BatchRow* row = FindRow(rowId);
        if (!row || !row->view.flowNumberEnabled)
            return outcome;
        // An invalid number keeps the focus on this row with its text selected, and the row is not
        // started.
        if (FlowNumberNeeded(*row)) {
            row->Show(LoadStr(StringId::S_FLOW_NUM_FORMAT_INVALID), BatchRowColour::Failure);
            Changed(*row);
            outcome.focusRow = rowId;
            outcome.selectText = true;
        }
    }
    if (outcome.selectText) {
        Deliver();
        return outcome;
    }
    // With flow numbers off this starts at once, and NextFocusRow returns 0, meaning no row to
    // focus.
    outcome.started = StartRow(rowId);
    outcome.focusRow = NextFocusRow(rowId);
    return outcome;
}

uint64_t BatchController::RowToFocus() const
{
    if (!settings_.useFlowNumber)
        return 0;
    std::lock_guard lock(rowsMutex_);
    for (const auto& row : rows_)
        if (!row->view.leaving && FlowNumberNeeded(*row))
            return row->view.id;
    return 0;
}

uint64_t BatchController::NextFocusRow(uint64_t rowId) const
{
    if (!settings_.useFlowNumber)
        return 0;
    std::lock_guard lock(rowsMutex_);
    const size_t count = rows_.size();
    size_t from = 0;
    for (size_t i = 0; i < count; ++i)
        if (rows_[i]->view.id == rowId)
            from = i + 1;
    // The search wraps around starting after the given row: with rows A, B and C and rowId B, it
    // checks C, then A, then B. An unknown id starts at the first row, and an empty list gives 0.
    for (size_t k = 0; k < count; ++k) {
        const BatchRow& row = *rows_[(from + k) % count];
        if (!row.view.leaving && row.view.flowNumberEnabled && FlowNumberNeeded(row))
            return row.view.id;
    }
    return 0;
}

std::vector<BATCH_ROW_VIEW> BatchController::Rows() const
{
    std::lock_guard lock(rowsMutex_);
    std::vector<BATCH_ROW_VIEW> views;
    for (const auto& row : rows_)
        views.push_back(row->view);
    return views;
}

size_t BatchController::RunningJobs() const
{
    std::lock_guard lock(rowsMutex_);
    size_t running = 0;
    for (const auto& row : rows_)
        running += row->view.running ? 1 : 0;
    return running;
}

// -------------------------------------------------------------------------------------------
// Closing

void BatchController::Close(const std::function<void()>& whileWaiting)
{
    RowList removed;
    {
        std::lock_guard lock(rowsMutex_);
        if (closed_)
            return;
        // Once closed_ is set, every other locked operation refuses or returns early, so no new
        // rows or jobs appear while closing.
        closed_ = true;
        if (cycling_) {
            cycling_ = false;
            Notice cycle;
            cycle.kind = Notice::Cycle;
            Queue(std::move(cycle));
        }
        // Every row is released: idle ones go at once, and running ones are stopped without a
        // report and become leaving.
        for (size_t i = rows_.size(); i-- > 0;)
            RemoveOrRelease(i, removed);
    }
    Deliver();
    Dispose(removed);
    for (;;) {
        ReapDeparted();
        {
            std::unique_lock lock(rowsMutex_);
            // Closing ends only when no row is left and every departed row has been awaited.
            if (rows_.empty() && departed_.empty())
                break;
            // The wait is woken early by notify_all in RowJobEnded; otherwise it times out after
            // the slice.
            jobEnded_.wait_for(lock, kCloseWaitSlice);
        }
        // The callback runs without the lock, for example to keep a UI responsive during the wait.
        if (whileWaiting)
            whileWaiting();
    }
    // The filter is saved only by a call that actually closed; a repeated Close returns early and
    // skips it.
    WriteSettingText(kBatchSection, kFilterKey, FilterText());
}

// -------------------------------------------------------------------------------------------
// The rows' jobs, on their threads

void BatchController::RowJobStarted(uint64_t rowId)
{
    {
        std::lock_guard lock(rowsMutex_);
        // A row already gone by the time its job reports is ignored.
        if (BatchRow* row = FindRow(rowId))
            QueueRow(Notice::Started, *row);
    }
    Deliver();
}

void BatchController::RowProgress(uint64_t rowId, const PROGRESS_MSG& msg)
{
    {
        std::lock_guard lock(rowsMutex_);
        BatchRow* row = FindRow(rowId);
        if (!row)
            return;
        std::string text = BatchRowProgressText(msg);
        // Unchanged progress text queues no notice, so repeated progress messages do not flood the
        // observer.
        if (text == row->view.resultText)
            return;
        row->Show(text, BatchRowColour::Running);
        Changed(*row);
    }
    Deliver();
}

void BatchController::RowJobEnded(uint64_t rowId, THREAD_PARAM& job, int32_t result)
{
    {
        std::lock_guard lock(rowsMutex_);
        size_t index = 0;
        // The index is searched for directly because erasing the row requires its position.
        while (index < rows_.size() && rows_[index]->view.id != rowId)
            ++index;
        if (index == rows_.size())
            return;
        BatchRow& row = *rows_[index];
        Notice ended;
        ended.kind = Notice::Ended;
        ended.report.rowId = rowId;
        ended.report.portName = row.view.portName;
        ended.report.serialNumber = row.owner.SerialNumber();
        ended.report.result = result;
        ended.report.errorText = job.errorText;
        // The report is filled before the row changes; seconds is measured from startedAt, which
        // StartRow set.
        ended.report.stopped = job.stop.load() != 0;
        ended.report.seconds = std::chrono::duration<double>(Clock::now() - row.startedAt).count();

        std::string text;
        BatchRowColour colour = BatchRowColour::Neutral;
        // When BatchRowEndText returns false, the row keeps the text it already shows.
        if (BatchRowEndText(ended.report.stopped, job.reportResult.load() != 0, result,
                            job.errorText, text, colour))
            row.Show(text, colour);
        ShowRunning(row.view, false);
        if (row.view.leaving) {
            // For a leaving row, Ended is queued before Removed, so the observer gets the report
            // while it still knows the row. The row then waits in departed_ until its thread is
            // awaited.
            Queue(std::move(ended));
            QueueRow(Notice::Removed, row);
            departed_.push_back(std::move(rows_[index]));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            Changed(row);
            Queue(std::move(ended));
        }
        // This wakes Close, which waits for rows_ and departed_ to empty.
        jobEnded_.notify_all();
    }
    Deliver();
}
