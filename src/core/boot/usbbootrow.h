#pragma once
// One USB boot device row (the core of TfraBatchBoot_Item): the device's number and name and
// the worker thread that runs one operation at a time on it. The worker never touches a
// window; it reports to the row's owner from its own thread:
//
//   RowProgress  (message 1025, wParam 1) percent of the block being written
//   RowStatus    (wParam 2) a status text, red when not ok, aqua when ok and final
//   RowRunning   (wParam 4) true when the operation starts, false when it ended
//
// A row that goes away (its device was removed) while its worker runs keeps the worker's
// state alive until the worker ends; the owner is told the row was removed and ignores its
// later reports.
#include "boot/usbbootoperation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

inline constexpr int kMsgBootRow = 1025;   // WM_USER + 1: all row reports
enum : int {
    kBootRowProgress = 1,
    kBootRowStatus = 2,
    kBootRowEraseRight = 3,
    kBootRowRunning = 4,
};

class BatchBootRow;

class BootRowOwner {
public:
    virtual ~BootRowOwner() = default;
    virtual void RowProgress(BatchBootRow& row, int percent) = 0;
    virtual void RowStatus(BatchBootRow& row, const BOOT_ROW_STATUS& status) = 0;
    virtual void RowRunning(BatchBootRow& row, bool running) = 0;
};

class BatchBootRow : public std::enable_shared_from_this<BatchBootRow> {
public:
    // input() is asked for what an operation works with each time one starts.
    using InputSource = std::function<BOOT_OPERATION_INPUT(BOOT_OPERATION op)>;

    BatchBootRow(unsigned id, int number, std::string device, BootRowOwner& owner, InputSource input);
    ~BatchBootRow();
    BatchBootRow(const BatchBootRow&) = delete;
    BatchBootRow& operator=(const BatchBootRow&) = delete;

    // Starts op after delaySeconds on a new worker thread. Ignored (false) while the row's
    // worker still runs.
    bool Start(BOOT_OPERATION op, int delaySeconds);
    bool Running() const { return running_.load(); }
    // Waits for the worker to end (after cutting a start delay short).
    void Join();

    unsigned Id() const { return id_; }
    int Number() const { return number_.load(); }
    void SetNumber(int number) { number_ = number; }
    const std::string& Device() const { return device_; }
    // "fraBatchBoot_Item_<id>_<device>"
    std::string ComponentName() const;
    // The last operation's outcome: 0 none yet, 1 success, -1 failure.
    int LastResult() const { return lastResult_.load(); }

private:
    class Reporter;
    void Run(BOOT_OPERATION op, int delaySeconds);

    const unsigned id_;
    std::atomic<int> number_;
    const std::string device_;
    BootRowOwner& owner_;
    InputSource input_;
    std::mutex startMutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelDelay_{false};
    std::atomic<int> lastResult_{0};
};
