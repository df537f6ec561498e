/*
 * Keeps the YC3121 page's rows in step with the serial ports and runs one download worker per row.
 * While stopped, the port lister fills the rows. Start opens the shared image and gives each row a
 * worker, PortArrived and PortRemoved restart or end single workers, and Stop collects the
 * workers, waits for them, closes the image and rebuilds the rows. Every row change happens under
 * mutex_, and the view is told afterwards from a copy, because workers report through the same
 * UpdateRow path from their own threads.
 */
#include "boot/yc3121station.h"

#include "common/strings.h"
#include "link/portdiscovery.h"

#include <algorithm>

using enum StringId;

namespace {

std::vector<std::string> PresentPorts()
{
    return ListSerialPortNames(kMaxPortNumber);
}

} // namespace

Yc3121Station::Yc3121Station(Yc3121StationView& view, PortLister lister)
    : view_(view), lister_(lister ? std::move(lister) : PortLister(PresentPorts))
{
}

Yc3121Station::~Yc3121Station()
{
    Stop();
}

void Yc3121Station::RebuildRows()
{
    // The lister runs before the lock is taken, so a port scan does not hold up worker reports.
    const std::vector<std::string> present = lister_();
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return;
        rows_.clear();
        for (const std::string& port : present) {
            // A name listed twice gets only one row.
            if (Find(port))
                continue;
            Row row;
            row.view.port = port;
            row.view.status = LoadStr(S_STOPED);
            rows_.push_back(std::move(row));
        }
    }
    view_.rowsChanged();
}

Yc3121StartResult Yc3121Station::Start(const std::string& imagePath)
{
    {
        std::lock_guard lock(mutex_);
        // When already running, nothing is reopened and the call reports success.
        if (running_)
            return Yc3121StartResult::Started;
        if (!image_.Open(imagePath))
            return Yc3121StartResult::ImageRefused;
        // With no row there is nothing to download to, so the image is not kept open.
        if (rows_.empty()) {
            image_.Close();
            return Yc3121StartResult::NoPort;
        }
        // Workers start under the lock; their first reports wait in UpdateRow until Start releases
        // it.
        running_ = true;
        for (Row& row : rows_)
            StartWorker(row);
    }
    return Yc3121StartResult::Started;
}

void Yc3121Station::StartWorker(Row& row)
{
    row.unplugged = false;
    // The worker keeps a reference to image_, which Stop closes only after every worker has been
    // awaited.
    row.worker = std::make_unique<TYC3121DownloadThread>(row.view.port, image_,
                                                          static_cast<Yc3121DownloadOwner&>(*this));
    row.worker->Start();
}

void Yc3121Station::Stop()
{
    std::vector<std::unique_ptr<TYC3121DownloadThread>> workers;
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        for (Row& row : rows_) {
            if (row.worker)
                workers.push_back(std::move(row.worker));
        }
    }
    // Workers report to the station while they end, so they are awaited without the lock.
    for (auto& worker : workers)
        worker->Terminate();
    // Destroying the workers joins their threads. Each worker first sends WorkerEnded, which sets
    // its row back to stopped unless the row is unplugged.
    workers.clear();
    {
        std::lock_guard lock(mutex_);
        image_.Close();
        running_ = false;
    }
    // The rebuild replaces every row, so the success counters return to 0.
    RebuildRows();
}

bool Yc3121Station::Running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void Yc3121Station::PortArrived(const std::string& port)
{
    bool added = false;
    std::string status;
    YC3121_ROW copy;
    {
        std::lock_guard lock(mutex_);
        Row* row = Find(port);
        if (!running_) {
            if (row)
                return;
            Row fresh;
            fresh.view.port = port;
            fresh.view.status = LoadStr(S_STOPED);
            rows_.push_back(std::move(fresh));
            added = true;
        } else {
            // A running station keeps its rows: only a listed port gets its worker back.
            if (!row || row->worker)
                return;
            // The status is set before StartWorker, so the worker's own WorkerStarted report
            // replaces it once the port opens.
            row->view.status = LoadStr(S_COM_INSERT);
            row->view.lime = false;
            copy = row->view;
            StartWorker(*row);
        }
    }
    if (added)
        view_.rowsChanged();
    else
        view_.rowChanged(copy);
}

void Yc3121Station::PortRemoved(const std::string& port)
{
    std::unique_ptr<TYC3121DownloadThread> worker;
    YC3121_ROW copy;
    bool erased = false;
    {
        std::lock_guard lock(mutex_);
        Row* row = Find(port);
        if (!row)
            return;
        if (!running_) {
            // The pointer from Find gives the index to erase; it is still valid because rows_ does
            // not change in between under the lock.
            rows_.erase(rows_.begin() + (row - rows_.data()));
            erased = true;
        } else {
            // unplugged keeps later worker reports from overwriting the removal text; StartWorker
            // clears it when the port returns.
            row->unplugged = true;
            row->view.status = LoadStr(S_COM_REMOVED);
            row->view.lime = false;
            copy = row->view;
            worker = std::move(row->worker);
            // Terminate only signals. The join happens at the reset below, outside the lock,
            // because the ending worker must take the lock for its reports.
            if (worker)
                worker->Terminate();
        }
    }
    if (erased) {
        view_.rowsChanged();
        return;
    }
    view_.rowChanged(copy);
    worker.reset();   // awaits the worker's end
}

std::vector<YC3121_ROW> Yc3121Station::Rows() const
{
    std::lock_guard lock(mutex_);
    std::vector<YC3121_ROW> rows;
    for (const Row& row : rows_)
        rows.push_back(row.view);
    return rows;
}

Yc3121Station::Row* Yc3121Station::Find(const std::string& port)
{
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.view.port == port; });
    // The pointer points into rows_ and is valid only until rows_ next grows or shrinks, so
    // callers use it under the same lock.
    return it == rows_.end() ? nullptr : &*it;
}

void Yc3121Station::UpdateRow(const std::string& port, const std::function<void(Row&)>& change)
{
    YC3121_ROW copy;
    {
        std::lock_guard lock(mutex_);
        Row* row = Find(port);
        if (!row)
            return;
        // The change and the copy are made under the lock, and the view gets the copy after the
        // lock is released, so the view can call Rows without blocking.
        change(*row);
        copy = row->view;
    }
    view_.rowChanged(copy);
}

void Yc3121Station::WorkerStarted(const std::string& port)
{
    UpdateRow(port, [](Row& row) {
        if (row.unplugged)
            return;
        row.view.status = LoadStr(S_STARTED);
        row.view.lime = false;
    });
}

void Yc3121Station::WorkerStatus(const std::string& port, const YC3121_STATUS& status)
{
    UpdateRow(port, [&](Row& row) {
        // A report that raced with the unplugging must not hide "串口已拔出".
        if (row.unplugged)
            return;
        row.view.status = status.text;
        row.view.lime = status.success;
        // Each success report adds one to the row's counter, and a failure report clears lime.
        if (status.success)
            ++row.view.successes;
    });
}

void Yc3121Station::WorkerEnded(const std::string& port)
{
    // An unplugged port keeps showing why its worker ended.
    UpdateRow(port, [](Row& row) {
        if (!row.unplugged)
            row.view.status = LoadStr(S_STOPED);
    });
}
