#pragma once
// The YC3121 station: the controller behind the "YC3121" page.
//
// Stopped, it keeps one row per present serial port (status "停止", counter 0) and follows
// ports that are plugged in and unplugged. Start maps the image (CBootImage3121) and starts one
// TYC3121DownloadThread per row; while running the rows stay: a listed port that comes back
// gets its worker again ("串口已插入"), an unplugged one has its worker stopped ("串口已拔出"),
// and new ports are not added. Stop ends every worker, closes the image and rebuilds the rows
// from the present ports.
//
// View contract: calls come from worker threads or the caller's thread, never with the
// station's lock held, and must not call back into Start, Stop or the port operations (a
// window queues them to its own thread).
//   rowsChanged   rows were added or removed, or the whole list was rebuilt.
//   rowChanged    one row's state changed (a copy of it).
#include "boot/bootimage3121.h"
#include "boot/yc3121worker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What a row shows: port, status, success counter, and whether the last chip succeeded (the
// row is then drawn lime).
struct YC3121_ROW {
    std::string port;
    std::string status;
    uint32_t successes = 0;
    bool lime = false;
};

class Yc3121StationView {
public:
    virtual ~Yc3121StationView() = default;
    virtual void rowsChanged() = 0;
    virtual void rowChanged(const YC3121_ROW& row) = 0;
};

enum class Yc3121StartResult { Started, ImageRefused, NoPort };

class Yc3121Station : private Yc3121DownloadOwner {
public:
    using PortLister = std::function<std::vector<std::string>()>;

    // lister defaults to the names of the present serial ports.
    explicit Yc3121Station(Yc3121StationView& view, PortLister lister = {});
    ~Yc3121Station() override;   // stops every worker
    Yc3121Station(const Yc3121Station&) = delete;
    Yc3121Station& operator=(const Yc3121Station&) = delete;

    // Rebuilds the rows from the present ports (only while stopped).
    void RebuildRows();
    // Maps the image and starts a worker on every row. ImageRefused: the file cannot be read
    // or is no valid image; NoPort: there is no row. Both leave the station stopped.
    Yc3121StartResult Start(const std::string& imagePath);
    // Stops every worker and waits for them, closes the image and rebuilds the rows.
    void Stop();
    bool Running() const;

    void PortArrived(const std::string& port);
    void PortRemoved(const std::string& port);

    std::vector<YC3121_ROW> Rows() const;

private:
    struct Row {
        YC3121_ROW view;
        bool unplugged = false;
        std::unique_ptr<TYC3121DownloadThread> worker;
    };

    // Yc3121DownloadOwner, on worker threads.
    void WorkerStarted(const std::string& port) override;
    void WorkerStatus(const std::string& port, const YC3121_STATUS& status) override;
    void WorkerEnded(const std::string& port) override;

    // With mutex_ held.
    Row* Find(const std::string& port);
    void StartWorker(Row& row);
    void UpdateRow(const std::string& port, const std::function<void(Row&)>& change);

    Yc3121StationView& view_;
    PortLister lister_;
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
    CBootImage3121 image_;
    bool running_ = false;
};
