/*
 * Keeps one page's rows under rowsMutex_, each pairing the job record a worker thread reads with
 * the view the page shows, and turns job reports into observer notices. Start, Stop, PortArrived,
 * PortRemoved, ReapLeaving and Close take the shared list lock first and rowsMutex_ second, and
 * observer calls and thread joins happen after rowsMutex_ is released. A removed port's row is
 * only marked leaving and is reaped later, once its job's running flag has dropped. The page
 * counts as running while its own flag is set or any job is still counted, and UpdateRunning
 * reports only changes of that state.
 */
#include "appdata/portrowscontroller.h"

#include "appdata/appkeylog.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "link/portdiscovery.h"

#include <algorithm>

PortRowsController::PortRowsController(RowJobKind kind, std::mutex& listLock, PortRowsHost& host,
                                       PortRowsObserver& observer)
    : kind_(kind), listLock_(listLock), host_(host), observer_(observer)
{
}

PortRowsController::~PortRowsController()
{
    Close();
}

// Searches by row identifier and includes leaving rows, so reports from a job whose port is gone
// still reach its row.
PortRowsController::Row* PortRowsController::FindRow(uint64_t id) const
{
    for (const auto& row : rows_)
        if (row->view.row == id)
            return row.get();
    return nullptr;
}

// Skips leaving rows, so a port that returns before its old row is reaped gets a new row instead
// of counting as present.
PortRowsController::Row* PortRowsController::FindPort(const std::string& port) const
{
    for (const auto& row : rows_)
        if (!row->leaving && row->view.portName == port)
            return row.get();
    return nullptr;
}

// Identifiers come from nextRow_, start at 1 and are never reused; the record takes the options
// last stored by Start and the shared result-log lock. The Row lives behind a unique_ptr, so the
// returned reference and the job's pointer to param stay valid when rows_ grows or is erased from.
PortRowsController::Row& PortRowsController::AppendRow(const std::string& port,
                                                       const std::string& usbDevice)
{
    auto row = std::make_unique<Row>();
    row->view.row = nextRow_++;
    row->view.portName = port;
    row->view.status = LoadStr(StringId::S_STOPED);
    row->param.owner = this;
    row->param.row = row->view.row;
    row->param.portName = port;
    row->param.usbDevice = usbDevice;
    row->param.appId = options_.appId;
    row->param.printLabel = options_.printLabel;
    row->param.keyLogLock = &AppKeyLogLock();
    rows_.push_back(std::move(row));
    return *rows_.back();
}

// A row whose job thread is still marked running gets no second thread.
void PortRowsController::StartJob(Row& row)
{
    if (!row.param.running)
        StartRowJob(row.param, kind_);
}

void PortRowsController::RemoveAllRows()
{
    // Rows are moved out under rowsMutex_ and their threads joined without it, because an ending
    // job calls RowJobEnded, which takes rowsMutex_; joining with the lock held would deadlock.
    std::vector<std::unique_ptr<Row>> removed;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        removed.swap(rows_);
    }
    // Every job is stopped and joined before any row is reported removed, and the Row objects
    // whose param the threads use are destroyed only when removed goes out of scope after that.
    for (auto& row : removed)
        StopRowJob(row->param);
    for (auto& row : removed)
        observer_.RowRemoved(row->view.row);
}

void PortRowsController::Start(const PORT_ROWS_OPTIONS& options)
{
    std::lock_guard<std::mutex> list(listLock_);
    RemoveAllRows();
    // Ports are listed before rowsMutex_ is taken; options_ is stored before AppendRow so the new
    // rows pick up its appId and printLabel.
    const std::vector<SERIAL_PORT_INFO> ports = ListSerialPorts();
    std::vector<PORT_ROW_VIEW> added;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        options_ = options;
        for (const SERIAL_PORT_INFO& port : ports)
            added.push_back(AppendRow(port.name, port.usbDevice).view);
        runningFlag_ = !ports.empty();
    }
    for (const PORT_ROW_VIEW& view : added)
        observer_.RowAdded(view);
    if (ports.empty()) {
        // Enter and leave the running state, as a page with jobs that all ended at once.
        observer_.RunningChanged(true);
        observer_.RunningChanged(false);
        return;
    }
    // runningFlag_ is already set, so the page is shown running here, before any job has reported
    // itself started.
    UpdateRunning();
    // Threads are created under rowsMutex_; a new job's RowJobStarted blocks on this lock, so no
    // started notice arrives before every row's thread exists.
    std::lock_guard<std::mutex> lock(rowsMutex_);
    for (auto& row : rows_)
        StartJob(*row);
}

void PortRowsController::Stop()
{
    std::lock_guard<std::mutex> list(listLock_);
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        // Stop only clears flags and joins nothing: each job sees run at zero at its next check,
        // and the running state drops through UpdateRunning in RowJobEnded once runningJobs_
        // reaches zero, or here when no job is counted.
        runningFlag_ = false;
        for (auto& row : rows_)
            row->param.run = 0;
    }
    UpdateRunning();
}

bool PortRowsController::Running() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return runningFlag_ || runningJobs_ > 0;
}

bool PortRowsController::RunningFlag() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return runningFlag_;
}

size_t PortRowsController::RunningJobs() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return runningJobs_;
}

void PortRowsController::PortArrived(const std::string& port)
{
    std::lock_guard<std::mutex> list(listLock_);
    PORT_ROW_VIEW view;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        // Ignored while stopped or when a non-leaving row already has this port, so a repeated
        // arrival notice adds no second row.
        if (!runningFlag_ || FindPort(port))
            return;
        view = AppendRow(port, PortToUsbInstanceId(port)).view;
    }
    observer_.RowAdded(view);
    // The lock was released for the observer call, so the row is found again by identifier before
    // its job starts.
    std::lock_guard<std::mutex> lock(rowsMutex_);
    if (Row* row = FindRow(view.row))
        StartJob(*row);
}

void PortRowsController::PortRemoved(const std::string& port)
{
    {
        std::lock_guard<std::mutex> list(listLock_);
        std::lock_guard<std::mutex> lock(rowsMutex_);
        if (Row* row = FindPort(port)) {
            // The row is only marked because its job may still be using the record; ReapLeaving
            // removes it once the job's running flag has dropped.
            row->leaving = true;
            row->param.run = 0;
        }
    }
    ReapLeaving();
}

void PortRowsController::ReapLeaving()
{
    std::vector<std::unique_ptr<Row>> gone;
    {
        std::lock_guard<std::mutex> list(listLock_);
        std::lock_guard<std::mutex> lock(rowsMutex_);
        for (auto it = rows_.begin(); it != rows_.end();) {
            // A job clears running as it finishes, and StopRowJob below joins the thread before
            // the Row is destroyed along with gone; rows whose jobs still run wait for a later
            // call, e.g. from Tick.
            if ((*it)->leaving && !(*it)->param.running) {
                gone.push_back(std::move(*it));
                it = rows_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside both locks, as the ending job's RowJobEnded and Changed take rowsMutex_.
    for (auto& row : gone) {
        StopRowJob(row->param);
        observer_.RowRemoved(row->view.row);
    }
}

void PortRowsController::Tick()
{
    // Ports are listed without any lock, and the gone and arrived lists are built under rowsMutex_
    // but acted on after it is released, since PortRemoved and PortArrived take the list lock, and
    // taking it while holding rowsMutex_ would reverse the lock order.
    std::vector<std::string> present;
    for (const SERIAL_PORT_INFO& port : ListSerialPorts())
        present.push_back(port.name);
    std::vector<std::string> gone;
    std::vector<std::string> arrived;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        for (const auto& row : rows_)
            if (!row->leaving &&
                std::find(present.begin(), present.end(), row->view.portName) == present.end())
                gone.push_back(row->view.portName);
        // New ports are looked for only while running, whereas removed ports are handled even
        // after Stop, e.g. a port unplugged after Stop is still marked leaving and reaped.
        if (runningFlag_)
            for (const std::string& port : present)
                if (!FindPort(port))
                    arrived.push_back(port);
    }
    for (const std::string& port : gone)
        PortRemoved(port);
    for (const std::string& port : arrived)
        PortArrived(port);
    ReapLeaving();
}

void PortRowsController::Close()
{
    std::lock_guard<std::mutex> list(listLock_);
    // Pointers are gathered under rowsMutex_ and joined after it is released; the list lock, still
    // held, keeps ReapLeaving and RemoveAllRows from removing rows meanwhile, so the pointers stay
    // valid.
    std::vector<PORT_PARAM*> params;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        runningFlag_ = false;
        for (auto& row : rows_) {
            row->param.run = 0;
            params.push_back(&row->param);
        }
    }
    for (PORT_PARAM* param : params)
        StopRowJob(*param);
}

std::vector<PORT_ROW_VIEW> PortRowsController::Rows() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    std::vector<PORT_ROW_VIEW> views;
    for (const auto& row : rows_)
        views.push_back(row->view);
    return views;
}

std::string PortRowsController::ConfigBlock(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    const Row* row = FindRow(id);
    return row ? row->param.ConfigBlock() : std::string();
}

void PortRowsController::Changed(uint64_t id)
{
    // The view is copied under the lock and the observer gets the copy, so it never runs with
    // rowsMutex_ held; a row already removed gives no notice.
    PORT_ROW_VIEW view;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        const Row* row = FindRow(id);
        if (!row)
            return;
        view = row->view;
    }
    observer_.RowChanged(view);
}

void PortRowsController::UpdateRunning()
{
    // runningNoticeMutex_ makes the check and the notice one step, so two threads cannot both
    // report the same change or report changes out of order; shownRunning_ starts false, so the
    // first running state is reported as a change.
    std::lock_guard<std::mutex> notice(runningNoticeMutex_);
    const bool running = Running();
    if (running == shownRunning_)
        return;
    shownRunning_ = running;
    observer_.RunningChanged(running);
}

void PortRowsController::RowJobStarted(PORT_PARAM& param)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        // Counted even when the row is gone, matching RowJobEnded, which decrements without
        // looking at the row.
        ++runningJobs_;
        if (Row* row = FindRow(param.row))
            row->view.jobRunning = true;
    }
    Changed(param.row);
    UpdateRunning();
}

void PortRowsController::RowJobEnded(PORT_PARAM& param)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        // Clamped at zero so an ended notice without a matching start cannot wrap the unsigned
        // count.
        runningJobs_ = runningJobs_ > 0 ? runningJobs_ - 1 : 0;
        if (Row* row = FindRow(param.row))
            row->view.jobRunning = false;
    }
    Changed(param.row);
    UpdateRunning();
}

void PortRowsController::ReadConfigUpdate(PORT_PARAM& param, const READ_CONFIG_STATUS& status,
                                          bool select)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        Row* row = FindRow(param.row);
        if (!row)
            return;
        // A read-configuration status has no pn, appId or spare, so those view fields keep their
        // earlier values.
        row->view.status = status.status;
        row->view.time = status.time;
        row->view.model = status.model;
        row->view.serialNumber = status.serialNumber;
    }
    Changed(param.row);
    // The row is selected only after its changed notice, so the observer already has the texts
    // just set.
    if (select)
        observer_.RowSelected(param.row);
}

void PortRowsController::AppKeyUpdate(PORT_PARAM& param, const APPKEY_DOWNLOAD_STATUS& status)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        Row* row = FindRow(param.row);
        if (!row)
            return;
        row->view.status = status.status;
        row->view.time = status.time;
        row->view.model = status.model;
        row->view.serialNumber = status.serialNumber;
        row->view.pn = status.pn;
        row->view.appId = status.appId;
        row->view.spare = status.spare;
    }
    Changed(param.row);
}

void PortRowsController::AppKeyResult(PORT_PARAM&, const APPKEY_RESULT& result)
{
    // The last argument is the first eight characters of the current compact local time; the row's
    // view is not touched, only the log and the host get the result.
    AppendAppKeyResultLog(result.time, result.success, result.model, result.serialNumber,
                          result.appId, FormatCompactTime(LocalNow()).substr(0, 8));
    host_.AppKeyResult(result);
}
