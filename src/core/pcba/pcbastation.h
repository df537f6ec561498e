#pragma once
// The PCBA test station: the controller behind the "PCBA测试" page and `tdtool --pcba`.
//
// It keeps the port rows (present serial ports passing the filter, at most 256), starts one
// PcbaWorker per row, follows ports that arrive (a new row, started at once while the test
// runs) and leave (its worker stopped, the row removed), and keeps the rows' state from the
// workers' status records. Passed boards are reported to the MES when "WriteDB" is on, each
// running row with a CMesCheck client of its own.
//
// View contract (calls come from worker threads and the port monitor's thread; they must not
// call back into Start, Stop or the port operations):
//   rowsChanged      rows were added or removed.
//   rowChanged       one row's state changed (a copy of it).
//   showMessage      a message for the operator (the port limit).
//   askOperator      an operator question, as PcbaWorkerOwner::askOperator.
//   boardResult      a board's end result.
//   workersStopping  the workers of port (all when empty) were told to stop and are about to
//                    be awaited, on the caller's thread: a view that holds operator questions
//                    open must let them go now, or the wait never ends.
#include "link/portdiscovery.h"
#include "pcba/pcbaportrows.h"
#include "pcba/pcbasettings.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PcbaStationView {
public:
    virtual ~PcbaStationView() = default;
    virtual void rowsChanged() = 0;
    virtual void rowChanged(const PCBA_ROW& row) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual PcbaAnswer askOperator(const std::string& port, const PCBA_QUESTION& question,
                                   const PcbaBoxOpened& opened) = 0;
    virtual void boardResult(const std::string& port, const PCBA_BOARD_RESULT& result) = 0;
    virtual void workersStopping(const std::string& port) {}
};

class PcbaStation : private PcbaWorkerOwner {
public:
    using PortLister = std::function<std::vector<SERIAL_PORT_INFO>()>;

    // lister defaults to the present serial ports.
    explicit PcbaStation(PcbaStationView& view, PortLister lister = {});
    ~PcbaStation() override;   // stops every worker
    PcbaStation(const PcbaStation&) = delete;
    PcbaStation& operator=(const PcbaStation&) = delete;

    // Reads section MES of the settings file (empty: the tool's home) for the clients; returns
    // the initialisation error text (empty when the MES is usable) and remembers it.
    std::string InitMes(const std::string& settingsFile = "");
    const std::string& MesInitError() const { return mesInitError_; }

    // The port filter: on/off and the text (see PcbaPortPasses). Rebuilds the rows.
    void SetFilter(bool on, const std::string& text);
    // Rebuilds the rows from the present ports that pass the filter (only while stopped).
    void RebuildRows();
    // A port that appeared or went away.
    void PortArrived(const std::string& port);
    void PortRemoved(const std::string& port);

    // Starts a worker on every row. Returns an error text: S_PLS_SEL_TEST_ITEM without items,
    // the MES initialisation error when writeDb is asked for and the MES is not usable.
    std::string Start(const PcbaItemSet& items, bool writeDb);
    // Stops every worker and waits for them.
    void Stop();
    bool Running() const;

    std::vector<PCBA_ROW> Rows() const;

private:
    void workerStarted(const std::string& port) override;
    void workerStatus(const std::string& port, const PCBA_THREAD_MSG_PARAM& message) override;
    PcbaAnswer askOperator(const std::string& port, const PCBA_QUESTION& question,
                           const PcbaBoxOpened& opened) override;
    void workerEnded(const std::string& port) override;
    void workerResult(const std::string& port, const PCBA_BOARD_RESULT& result) override;

    bool Passes(const SERIAL_PORT_INFO& port, const std::vector<std::string>& friendly) const;
    // Starts the row's worker; the lock is held by the caller.
    void StartRow(PCBA_PORT_PARAM& param);
    void UpdateRow(const std::string& port, const std::function<void(PCBA_ROW&)>& change);

    PcbaStationView& view_;
    PortLister lister_;
    mutable std::mutex mutex_;
    PcbaPortRows rows_;
    bool running_ = false;
    bool filterOn_ = false;
    std::string filterText_;
    std::string itemsText_;
    bool writeDb_ = false;
    std::string mesSettingsFile_;
    std::string mesInitError_ = "Not call InitData()";
};
