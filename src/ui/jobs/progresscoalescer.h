#pragma once
// Progress of a job, shown at a steady pace. A job reports every data block (hundreds of
// times a second on a fast line); repainting for each would load the user-interface thread
// and make the job wait for the screen. Offer keeps only the latest record, under a lock, and
// returns at once; a timer on the user-interface thread shows the latest one, at most once
// per interval and only when a new one arrived.
#include "jobs/progressmsg.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <mutex>

class ProgressCoalescer : public QObject {
    Q_OBJECT
public:
    using ShowFn = std::function<void(const PROGRESS_MSG&)>;
    static constexpr int kDefaultIntervalMs = 33;   // about 30 updates a second

    ProgressCoalescer(ShowFn show, QObject* parent, int intervalMs = kDefaultIntervalMs);

    // Any thread; never waits for the display.
    void Offer(const PROGRESS_MSG& msg);
    // User-interface thread: Start before the job runs; Stop discards what was not shown.
    void Start();
    void Stop();

private:
    void ShowLatest();

    ShowFn show_;
    QTimer timer_;
    std::mutex mutex_;
    PROGRESS_MSG latest_;
    bool pending_ = false;
};
