/*
 * Runs a row's operation on its own worker thread and passes the worker's reports straight to the
 * owner. Start and Join share startMutex_, so a new worker is created only after the previous one
 * has been joined. The lambda holds a shared_ptr, which keeps the row alive until Run returns.
 */
#include "boot/usbbootrow.h"

#include "common/textutil.h"

#include <chrono>

class BatchBootRow::Reporter : public BootOperationReporter {
public:
    Reporter(BatchBootRow& row) : row_(row) {}
    // Both forwarders run on the worker thread, inside the operation.
    void Progress(int percent) override { row_.owner_.RowProgress(row_, percent); }
    void Status(const BOOT_ROW_STATUS& status) override { row_.owner_.RowStatus(row_, status); }

private:
    BatchBootRow& row_;
};

BatchBootRow::BatchBootRow(unsigned id, int number, std::string device, BootRowOwner& owner,
                           InputSource input)
    : id_(id), number_(number), device_(std::move(device)), owner_(owner), input_(std::move(input))
{
}

BatchBootRow::~BatchBootRow()
{
    Join();
}

std::string BatchBootRow::ComponentName() const
{
    return StrPrintf("fraBatchBoot_Item_%u_%s", id_, device_.c_str());
}

bool BatchBootRow::Start(BOOT_OPERATION op, int delaySeconds)
{
    std::lock_guard<std::mutex> lock(startMutex_);
    if (running_)
        return false;
    // A finished worker is joined before thread_ is assigned, because assigning over a joinable
    // std::thread calls std::terminate.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    cancelDelay_ = false;
    // The thread keeps the row alive: a removed row's worker runs to its end.
    thread_ = std::thread([self = shared_from_this(), op, delaySeconds] { self->Run(op, delaySeconds); });
    return true;
}

void BatchBootRow::Join()
{
    // Set before taking the lock so that a worker still in its start delay stops within about 20
    // ms, and the join below does not wait out the delay.
    cancelDelay_ = true;
    std::lock_guard<std::mutex> lock(startMutex_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();   // the last owner was the worker itself
        else
            thread_.join();
    }
}

void BatchBootRow::Run(BOOT_OPERATION op, int delaySeconds)
{
    using namespace std::chrono;
    const auto until = steady_clock::now() + seconds(delaySeconds);
    while (steady_clock::now() < until && !cancelDelay_)
        std::this_thread::sleep_for(milliseconds(20));
    if (cancelDelay_) {
        // The row is being let go before its delayed start: nothing is started any more.
        running_ = false;
        return;
    }
    owner_.RowRunning(*this, true);
    bool ok = false;
    // Any exception from the input source or the operation counts as a failure, and RowRunning
    // false is still sent.
    try {
        Reporter reporter(*this);
        const BOOT_OPERATION_INPUT input = input_(op);
        ok = op == kBootOpEraseMpu ? RunMpuErase(input, reporter) : RunBootDownload(input, reporter);
    } catch (...) {
        ok = false;
    }
    // Set before running_ is cleared, so anyone who sees the row not running reads this result.
    lastResult_ = ok ? 1 : -1;
    running_ = false;
    owner_.RowRunning(*this, false);
}
