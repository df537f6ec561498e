/*
 * Implements the station controller. mutex_ guards the rows, running_, the filter and the run's
 * parameters. Port lists are fetched before the lock is taken, rows are changed under it, and the
 * view is called after it is released. Workers are moved out of their rows under the lock and then
 * stopped and joined without it, because a worker's callbacks come back through the private
 * PcbaWorkerOwner base into UpdateRow, which takes the same lock.
 */
#include "pcba/pcbastation.h"

#include "common/strings.h"

#include <algorithm>

PcbaStation::PcbaStation(PcbaStationView& view, PortLister lister)
    : view_(view), lister_(lister ? std::move(lister) : PortLister(ListSerialPorts))
{
}

PcbaStation::~PcbaStation()
{
    Stop();
}

std::string PcbaStation::InitMes(const std::string& settingsFile)
{
    // The probe only tests the MES settings. Each row's client is created later in StartRow from
    // the remembered file.
    CMesCheck probe;
    std::lock_guard lock(mutex_);
    mesSettingsFile_ = settingsFile;
    mesInitError_ = probe.InitData(settingsFile);
    return mesInitError_;
}

void PcbaStation::SetFilter(bool on, const std::string& text)
{
    {
        std::lock_guard lock(mutex_);
        filterOn_ = on;
        filterText_ = text;
    }
    RebuildRows();
}

bool PcbaStation::Passes(const SERIAL_PORT_INFO& port, const std::vector<std::string>& friendly) const
{
    return PcbaPortPasses(filterOn_, filterText_, port.name.empty() ? port.device : port.name,
                          friendly);
}

void PcbaStation::RebuildRows()
{
    // The ports are enumerated before the lock is taken, so a slow listing does not block the
    // workers' callbacks.
    const std::vector<SERIAL_PORT_INFO> present = lister_();
    std::vector<std::string> friendly;
    for (const SERIAL_PORT_INFO& port : present)
        friendly.push_back(port.friendly);
    std::string limitText;
    {
        std::lock_guard lock(mutex_);
        // While a run is on, rows with live workers are kept as they are, and the view is not
        // notified.
        if (running_)
            return;
        rows_.Clear();
        for (const SERIAL_PORT_INFO& port : present) {
            // Add refuses only at the limit (duplicates return true), so the loop stops there,
            // skips the remaining ports and leaves limitText for the message.
            if (Passes(port, friendly) && !rows_.Add(port.name, limitText))
                break;
        }
    }
    // This is called after the lock is released, since the view may call Rows(), which takes
    // mutex_.
    view_.rowsChanged();
    if (!limitText.empty())
        view_.showMessage(limitText);
}

void PcbaStation::PortArrived(const std::string& port)
{
    const std::vector<SERIAL_PORT_INFO> present = lister_();
    std::vector<std::string> friendly;
    const SERIAL_PORT_INFO* info = nullptr;
    // info points into present, which stays alive until the function returns.
    for (const SERIAL_PORT_INFO& candidate : present) {
        friendly.push_back(candidate.friendly);
        if (candidate.name == port)
            info = &candidate;
    }
    std::string limitText;
    bool added = false;
    {
        std::lock_guard lock(mutex_);
        // A port the lister does not know, one the filter rejects, or one already listed is
        // ignored without telling the view.
        if (!info || !Passes(*info, friendly) || rows_.Find(port))
            return;
        added = rows_.Add(port, limitText);
        // A port that arrives during a run gets its worker at once, with the run's items and MES
        // choice.
        if (added && running_)
            StartRow(*rows_.Find(port));
    }
    if (added)
        view_.rowsChanged();
    else
        view_.showMessage(limitText);
}

void PcbaStation::PortRemoved(const std::string& port)
{
    std::unique_ptr<PcbaWorker> worker;
    {
        std::lock_guard lock(mutex_);
        PCBA_PORT_PARAM* param = rows_.Find(port);
        if (!param)
            return;
        // The worker is taken out under the lock so that it can be joined without the lock,
        // because its final callbacks lock mutex_.
        worker = std::move(param->worker);
    }
    if (worker) {
        worker->RequestStop();
        // The view is told before Join, so it can let go of any open question box the worker is
        // blocked in.
        view_.workersStopping(port);
        worker->Join();
    }
    {
        std::lock_guard lock(mutex_);
        // The row is removed only after the join, so the worker's last workerEnded call still
        // finds its row.
        rows_.Remove(port);
    }
    view_.rowsChanged();
}

std::string PcbaStation::Start(const PcbaItemSet& items, bool writeDb)
{
    using enum StringId;
    if (items.none())
        return LoadStr(S_PLS_SEL_TEST_ITEM);
    std::lock_guard lock(mutex_);
    // mesInitError_ starts as a non-empty text, so asking for writeDb before a successful InitMes
    // returns that text.
    if (writeDb && !mesInitError_.empty())
        return mesInitError_;
    itemsText_ = PcbaItemsText(items);
    writeDb_ = writeDb;
    running_ = true;
    for (PCBA_PORT_PARAM& param : rows_.Rows()) {
        // Rows that already have a worker are not started twice.
        if (!param.worker)
            StartRow(param);
    }
    return "";
}

void PcbaStation::StartRow(PCBA_PORT_PARAM& param)
{
    PCBA_WORKER_PARAM workerParam;
    workerParam.port = param.row.port;
    workerParam.itemsText = itemsText_;
    workerParam.language = ActiveLanguage();
    if (writeDb_) {
        // A row's client is created once and outlives Stop, because Stop moves out only the
        // worker; only that row's worker uses it.
        if (!param.mes) {
            param.mes = std::make_unique<CMesCheck>();
            param.mes->InitData(mesSettingsFile_);
        }
        workerParam.mes = param.mes.get();
    }
    // The cast selects the private base, through which the worker calls back on its own thread.
    param.worker = std::make_unique<PcbaWorker>(std::move(workerParam), static_cast<PcbaWorkerOwner&>(*this));
    param.worker->Start();
}

void PcbaStation::Stop()
{
    std::vector<std::unique_ptr<PcbaWorker>> workers;
    {
        std::lock_guard lock(mutex_);
        // running_ is cleared first, so a port arriving during the stop gets no worker and
        // RebuildRows works again afterwards.
        running_ = false;
        for (PCBA_PORT_PARAM& param : rows_.Rows()) {
            if (param.worker)
                workers.push_back(std::move(param.worker));
        }
    }
    // Workers call back into the station while they end, so they are joined without the lock.
    for (auto& worker : workers)
        worker->RequestStop();
    // The view hears of the stop only when there are workers; the empty port means all of them.
    if (!workers.empty())
        view_.workersStopping("");
    for (auto& worker : workers)
        worker->Join();
}

bool PcbaStation::Running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

std::vector<PCBA_ROW> PcbaStation::Rows() const
{
    std::lock_guard lock(mutex_);
    std::vector<PCBA_ROW> rows;
    // The rows are copied under the lock, so the caller gets a snapshot that is unaffected by
    // later changes.
    for (const PCBA_PORT_PARAM& param : rows_.Rows())
        rows.push_back(param.row);
    return rows;
}

void PcbaStation::UpdateRow(const std::string& port, const std::function<void(PCBA_ROW&)>& change)
{
    PCBA_ROW copy;
    {
        std::lock_guard lock(mutex_);
        PCBA_PORT_PARAM* param = rows_.Find(port);
        // A port whose row was removed is ignored, which covers callbacks from a worker that is
        // still ending.
        if (!param)
            return;
        change(param->row);
        // change runs under the lock, and the copy is passed to the view after release, so the
        // view sees a consistent row without holding mutex_.
        copy = param->row;
    }
    view_.rowChanged(copy);
}

void PcbaStation::workerStarted(const std::string& port)
{
    UpdateRow(port, [](PCBA_ROW& row) {
        row.colour = PcbaColour::Window;
        row.status = LoadStr(StringId::S_STARTED);
        row.processNo.clear();
        row.description.clear();
    });
}

void PcbaStation::workerStatus(const std::string& port, const PCBA_THREAD_MSG_PARAM& message)
{
    UpdateRow(port, [&](PCBA_ROW& row) { ApplyPcbaStatus(row, message); });
}

PcbaAnswer PcbaStation::askOperator(const std::string& port, const PCBA_QUESTION& question,
                                    const PcbaBoxOpened& opened)
{
    return view_.askOperator(port, question, opened);
}

void PcbaStation::workerEnded(const std::string& port)
{
    // Only the status changes; colour, process number and description keep their last values.
    UpdateRow(port, [](PCBA_ROW& row) { row.status = LoadStr(StringId::S_STOPED); });
}

void PcbaStation::workerResult(const std::string& port, const PCBA_BOARD_RESULT& result)
{
    view_.boardResult(port, result);
}
