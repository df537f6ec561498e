/*
 * Keeps the newest progress record under mutex_ with a pending_ flag. Offer sets both; ShowLatest,
 * run by the timer, takes the record and clears the flag. Start and Stop clear the flag, so no
 * stale record is shown.
 */
#include "ui/jobs/progresscoalescer.h"

ProgressCoalescer::ProgressCoalescer(ShowFn show, QObject* parent, int intervalMs)
    : QObject(parent), show_(std::move(show))
{
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressCoalescer::ShowLatest);
}

void ProgressCoalescer::Offer(const PROGRESS_MSG& msg)
{
    std::lock_guard lock(mutex_);
    latest_ = msg;
    pending_ = true;
}

void ProgressCoalescer::Start()
{
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
    }
    timer_.start();
}

void ProgressCoalescer::Stop()
{
    timer_.stop();
    std::lock_guard lock(mutex_);
    pending_ = false;
}

void ProgressCoalescer::ShowLatest()
{
    PROGRESS_MSG msg;
    {
        std::lock_guard lock(mutex_);
        if (!pending_)
            return;
        msg = latest_;
        pending_ = false;
    }
    // show_ runs after the lock is released, so an Offer from the job thread never waits for the
    // display.
    show_(msg);
}
