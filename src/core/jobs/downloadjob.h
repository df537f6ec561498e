#pragma once
// The download job: one worker thread that takes a terminal through a whole download
// conversation — connect and handshake, bit rate, clock, identity, deleting user files, the
// CUP-key check, every file of the package, VSIM, database and log, flow number, battery
// identifier, and the end of the conversation.
//
// The job never touches a window. It talks to its owner through DownloadJobOwner, whose calls
// are synchronous ("send": the job waits for the answer) except JobEnded ("post"). An owner
// with a user interface marshals each call to its own thread; the owner may use the job's
// link during ReadConfiguration, WriteFlowNumber, WriteBatteryId and SetTerminal, since the
// job is blocked in the call meanwhile.
#include "commands/configinfo.h"
#include "commands/downloadfile.h"
#include "jobs/jobrequests.h"
#include "jobs/progressmsg.h"
#include "link/commlink.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Message numbers of the job's owner calls, kept for logs and documentation.
enum : int {
    kMsgSetTerminal = 1030,
    kMsgAppLog = 1036,
    kMsgFlowNumber = 1037,
    kMsgBatteryId = 1039,
    kMsgReadConfig = 1040,
    kMsgJobStarted = 1126,
    kMsgJobEnded = 1127,
    kMsgProgress = 1224,
};

// Default data block sizes when the terminal names none.
constexpr uint32_t kSerialBlockSize = 6144;
constexpr uint32_t kTcpBlockSize = 32768;

struct THREAD_PARAM;

class DownloadJobOwner : public DownloadFileOwner {
public:
    virtual void JobStarted(THREAD_PARAM& job) = 0;
    virtual void Progress(const PROGRESS_MSG& msg) = 0;
    // Identity or customer-identifier write; true = success (request.bluetoothMac filled),
    // false with request.error.
    virtual bool SetTerminal(S_SET_TERMINAL& request) = 0;
    // The terminal's configuration pairs over request.link; false with request.errorText.
    virtual bool ReadConfiguration(S_GET_TERMINAL& request) = 0;
    // Database record and/or daily log; false with request.errorText.
    virtual bool WriteAppLog(S_SET_APP_LOG& request) = 0;
    // Flow number and battery identifier: the command return code.
    virtual int32_t WriteFlowNumber(THREAD_PARAM& job) = 0;
    virtual int32_t WriteBatteryId(THREAD_PARAM& job) = 0;
    // Task-tree queries; null skips the group. Nodes stay valid while the job runs.
    virtual const DownloadNode* FirmwareNode() = 0;
    virtual const DownloadNode* StartLogoGroup() = 0;
    virtual const DownloadNode* ConfigFileNode() = 0;
    virtual const DownloadNode* PukNode() = 0;
    virtual const DownloadNode* UserSpaceNode() = 0;
    // Why no terminal answers yet, posted when the reason changes while the job connects and
    // handshakes ("connection refused", "no answer to the handshake", ...); posted with an
    // empty text once the terminal has answered.
    virtual void WaitingForTerminal(const std::string& reason) {}
    // Posted last, from the job thread, after the link was closed.
    virtual void JobEnded(THREAD_PARAM& job, int32_t result) = 0;

    // File progress of DownloadFile arrives as an ordinary progress record.
    void Report(const std::string& text, uint32_t total, uint32_t position) override
    {
        Progress(PROGRESS_MSG{text, total, position});
    }
};

// The job record: filled by the starter, read by the job, kept until the job has ended.
struct THREAD_PARAM {
    DownloadJobOwner* owner = nullptr;
    COMM_LINK link{};            // initialised by the starter (serial or TCP), opened by the job
    StopFlag stop{0};
    std::thread thread;
    std::atomic<int> running{0};
    bool setClock = false;              // "同步时间"
    bool deleteAllUserFiles = false;    // "删除所有应用程序"
    bool setCid = false;                // "设置CID"
    bool syncDatabase = false;          // "写数据库"
    bool writeAppLog = false;           // "写日志"
    std::string flowNumber;
    std::string packageName;
    std::string packageDigest;
    char batteryId = 0;
    bool downloadVsim = false;
    std::string orderId;
    std::string errorText;
    std::atomic<uint8_t> reportResult{1};
    uint8_t checkCupKey = 0;
    int finishAction = 0;               // 0 none, 1 power off, 2 restart
    uint8_t setTerminal = 0;
    std::string model;
    std::string serial;
    uint8_t autoBmac = 0;
    uint8_t writeDb = 0;
    std::string resultBmac;
    // Bit rate asked for on a serial link (the link's baud when the job starts).
    uint32_t configuredBaud = 0;
};

// Starts the job thread. False (errorText = "创建线程失败！", running 0) when no thread can be
// created.
bool StartDownloadJob(THREAD_PARAM* job);
// Asks the job to stop; it ends through the failing command (12) or at the next step.
void StopDownloadJob(THREAD_PARAM* job, bool reportResult);
// Waits for the job thread to end (call after JobEnded, never from inside an owner call).
void WaitDownloadJob(THREAD_PARAM* job);

// The job thread's body, run on the calling thread; returns the result code. Exposed for
// owners that already run on a thread of their own.
int32_t RunDownloadJob(THREAD_PARAM* job);
