#pragma once
// The port list of the read-configuration and application-key pages without a window: one row
// per serial port, each with its row job (portrowjob.h), following ports that are plugged in
// and unplugged while the page runs, and the page's running state.
//
// The page owns the controller, forwards the start/stop click and port arrivals/removals (or
// calls Tick() on a timer, which finds them itself), and shows what the observer reports. Job
// threads report through the controller, which keeps each row's texts and configuration block.
// Observer calls come from the page's thread or a job thread, never with the controller's
// lock held; an observer must not wait for the page's thread (a window queues them).
//
// The list lock is shared by both pages: every start, stop, addition and removal of rows holds
// it, so the two pages never change their lists at the same time.
#include "appdata/portrowjob.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A row as the page shows it; a copy.
struct PORT_ROW_VIEW {
    uint64_t row = 0;
    std::string portName;
    std::string status;
    std::string time;
    std::string model;
    std::string serialNumber;
    std::string pn;
    std::string appId;
    std::string spare;
    bool jobRunning = false;
};

class PortRowsObserver {
public:
    virtual ~PortRowsObserver() = default;
    virtual void RowAdded(const PORT_ROW_VIEW& row) {}
    virtual void RowChanged(const PORT_ROW_VIEW& row) {}
    virtual void RowRemoved(uint64_t row) {}
    // The row's configuration was read: show it.
    virtual void RowSelected(uint64_t row) {}
    // The page entered or left its running state.
    virtual void RunningChanged(bool running) {}
};

// Requests of the row jobs that the program around the page answers (label printer, online
// server, status line, result log). Called on job threads.
class PortRowsHost {
public:
    virtual ~PortRowsHost() = default;
    virtual int PrintLabel(int kind, const std::string& block) { return 0; }
    virtual int ServerRequest(std::string& body, const std::string& operation) { return 0; }
    virtual void ClearStatusLine() {}
    virtual void AppKeyResult(const APPKEY_RESULT& result) {}
};

struct PORT_ROWS_OPTIONS {
    std::string appId;          // application-key rows: the selected APPID, empty for none
    bool printLabel = false;    // read-configuration rows
};

class PortRowsController : private PortRowOwner {
public:
    PortRowsController(RowJobKind kind, std::mutex& listLock, PortRowsHost& host,
                       PortRowsObserver& observer);
    ~PortRowsController() override;
    PortRowsController(const PortRowsController&) = delete;
    PortRowsController& operator=(const PortRowsController&) = delete;

    // The start/stop click. Start: every row goes (its job stopped and awaited), one row per
    // present port comes with the status "停止", and every row's job starts; without any port
    // the page enters and at once leaves the running state. Stop: every job is told to stop;
    // the page leaves the running state when the last one has ended.
    void Start(const PORT_ROWS_OPTIONS& options);
    void Stop();
    bool Running() const;
    // The page's own running flag (set by Start, cleared by Stop).
    bool RunningFlag() const;

    // While running: a new port gets a row and a job; a port that is gone has its job stopped
    // and its row removed once the job has ended.
    void PortArrived(const std::string& port);
    void PortRemoved(const std::string& port);
    // Timer work: compares the rows with the present ports and awaits ended jobs of removed
    // rows.
    void Tick();
    // Stops every job and waits for all of them; the rows stay.
    void Close();

    std::vector<PORT_ROW_VIEW> Rows() const;
    // The configuration block last read on a row (empty when none).
    std::string ConfigBlock(uint64_t row) const;
    size_t RunningJobs() const;

private:
    struct Row {
        PORT_PARAM param;
        PORT_ROW_VIEW view;
        bool leaving = false;
    };

    // PortRowOwner, on job threads.
    void RowJobStarted(PORT_PARAM& row) override;
    void RowJobEnded(PORT_PARAM& row) override;
    void ReadConfigUpdate(PORT_PARAM& row, const READ_CONFIG_STATUS& status, bool select) override;
    int PrintLabel(int kind, const std::string& block) override { return host_.PrintLabel(kind, block); }
    void AppKeyUpdate(PORT_PARAM& row, const APPKEY_DOWNLOAD_STATUS& status) override;
    int ServerRequest(std::string& body, const std::string& operation) override
    {
        return host_.ServerRequest(body, operation);
    }
    void ClearStatusLine() override { host_.ClearStatusLine(); }
    // Goes into the day's result log (results with a serial number), then to the host.
    void AppKeyResult(PORT_PARAM& row, const APPKEY_RESULT& result) override;

    // With rowsMutex_ held.
    Row* FindRow(uint64_t id) const;
    Row* FindPort(const std::string& port) const;
    Row& AppendRow(const std::string& port, const std::string& usbDevice);

    void StartJob(Row& row);
    void RemoveAllRows();
    void ReapLeaving();
    void Changed(uint64_t id);
    void UpdateRunning();

    const RowJobKind kind_;
    std::mutex& listLock_;
    PortRowsHost& host_;
    PortRowsObserver& observer_;

    mutable std::mutex rowsMutex_;
    std::vector<std::unique_ptr<Row>> rows_;
    uint64_t nextRow_ = 1;
    PORT_ROWS_OPTIONS options_;
    bool runningFlag_ = false;
    size_t runningJobs_ = 0;
    bool shownRunning_ = false;
    std::mutex runningNoticeMutex_;
};
