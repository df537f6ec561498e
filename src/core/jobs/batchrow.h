#pragma once
// One row of the batch download: a serial port with its own download job, the start counter
// and seen flag of cyclic mode, the flow number typed for it, and what the row shows.
#include "jobs/downloadjob.h"
#include "jobs/treejobowner.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The batch settings block: the main page's download options, copied into the batch and into
// every row (portName is each row's own).
struct BATCH_SETTINGS {
    std::string portName;
    uint32_t baudRate = 115200;
    bool setClock = false;              // "同步时间"
    bool deleteAllUserFiles = false;    // "删除所有应用程序"
    bool setCid = false;                // "设置CID"
    bool startAtOnce = false;           // start a row's download as soon as the row is created
    bool syncDatabase = false;          // "写数据库"
    bool downloadVsim = false;          // "VSIM下载"
    std::string orderId;                // at most 20 characters
    bool writeAppLog = false;           // "写日志"
    bool useFlowNumber = false;         // "流程号"
    std::string flowNumberFormat;       // pattern a flow number must match, at most 50 characters
    char batteryId = 0;                 // battery identifier letter, 0 = none
    std::string packageName;            // at most 100 characters
    std::string packageDigest;          // at most 64 characters
    uint8_t checkCupKey = 0;
    int finishAction = 0;               // 0 none, 1 power off, 2 restart
};

// The colour role of a row's result label; the window picks the colours.
enum class BatchRowColour {
    Neutral,    // nothing shown yet
    Running,    // a download is under way (light grey-green)
    Success,    // green
    Failure,    // red: failures, cancellation, a wrong flow number
};

// A row as its window (or the console) shows it. A copy: it never changes once handed out.
struct BATCH_ROW_VIEW {
    uint64_t id = 0;                // stable for the row's life, never reused
    uint64_t version = 0;           // grows with every change, so late copies can be told apart
    std::string portName;           // BL_PortName
    std::string resultText;         // BL_ShowResult
    BatchRowColour colour = BatchRowColour::Neutral;
    std::string hint;               // the red text again, empty otherwise
    std::string flowNumber;         // edtFlowNum
    bool flowNumberVisible = false; // only while flow numbers are used
    bool downloadEnabled = true;    // BL_Download
    bool stopEnabled = false;       // BL_Stop
    bool flowNumberEnabled = true;  // edtFlowNum
    bool running = false;           // a job runs for the row
    bool leaving = false;           // the port is gone; the row goes when its job has ended
    int startCounter = 0;           // cyclic mode: 1 start at the next tick, 0 started or not armed
    bool seen = false;              // present at the last tick
};

// What a finished download of a row reports.
struct BATCH_DOWNLOAD_REPORT {
    uint64_t rowId = 0;
    std::string portName;
    std::string serialNumber;   // when the job learnt it (configuration read), else empty
    int32_t result = 0;
    std::string errorText;
    bool stopped = false;
    double seconds = 0;         // from the job's start to its end
};

// The result label of a row at the end of its job. False when nothing is to be shown (the job
// was stopped without a report, as when its port went away or the batch closed).
bool BatchRowEndText(bool stopped, bool reportResult, int32_t result, const std::string& errorText,
                     std::string& text, BatchRowColour& colour);

// The result label during a download: two blanks, then the step text and its percentage.
std::string BatchRowProgressText(const PROGRESS_MSG& msg);

// True when a flow number, trimmed, is not empty and matches the flow-number format.
bool BatchFlowNumberValid(const std::string& flowNumber, const std::string& format);

// Where a row's job reports: the controller of the batch.
class BatchJobEvents {
public:
    virtual ~BatchJobEvents() = default;
    virtual void RowJobStarted(uint64_t rowId) = 0;
    virtual void RowProgress(uint64_t rowId, const PROGRESS_MSG& msg) = 0;
    virtual void RowJobEnded(uint64_t rowId, THREAD_PARAM& job, int32_t result) = 0;
    virtual bool RowSetTerminal(S_SET_TERMINAL& request) = 0;
    virtual bool RowWriteAppLog(S_SET_APP_LOG& request) = 0;
};

// The owner of a row's job: the task tree is shared read-only by every row, each job opens its
// own files, and everything else goes to the controller tagged with the row.
class BatchRowJobOwner : public TreeJobOwner {
public:
    BatchRowJobOwner(TaskTree& tree, BatchJobEvents& events, uint64_t rowId)
        : TreeJobOwner(tree), events_(events), rowId_(rowId)
    {
    }

    void JobStarted(THREAD_PARAM&) override { events_.RowJobStarted(rowId_); }
    void Progress(const PROGRESS_MSG& msg) override { events_.RowProgress(rowId_, msg); }
    bool SetTerminal(S_SET_TERMINAL& request) override { return events_.RowSetTerminal(request); }
    bool WriteAppLog(S_SET_APP_LOG& request) override { return events_.RowWriteAppLog(request); }
    void JobEnded(THREAD_PARAM& job, int32_t result) override { events_.RowJobEnded(rowId_, job, result); }

    // Opened here rather than through the tree, whose failure box would pop up once per row;
    // the row shows the failed download instead.
    std::FILE* OpenNodeFile(const DownloadNode& node) override;
    // Remembers the serial number the terminal reported.
    bool ReadConfiguration(S_GET_TERMINAL& request) override;

    // The serial number learnt by the last job (job thread only while it runs).
    const std::string& SerialNumber() const { return serialNumber_; }
    void ForgetSerialNumber() { serialNumber_.clear(); }

private:
    BatchJobEvents& events_;
    uint64_t rowId_;
    std::string serialNumber_;
};

// A row's state. The controller guards it with its row lock; the job record stays until the
// next start, the row's removal or the batch's end, when its thread is awaited.
struct BatchRow {
    BatchRow(uint64_t id, const std::string& port, const BATCH_SETTINGS& batch, TaskTree& tree,
             BatchJobEvents& events);

    BATCH_SETTINGS settings;
    BATCH_ROW_VIEW view;
    BatchRowJobOwner owner;
    std::unique_ptr<THREAD_PARAM> job;
    std::chrono::steady_clock::time_point startedAt{};

    // A new job record filled from the settings and the row's flow number.
    std::unique_ptr<THREAD_PARAM> MakeJob(const std::string& flowNumber);
    // The result label (without line feeds); a failure's text is also the hint.
    void Show(const std::string& text, BatchRowColour colour);
};
