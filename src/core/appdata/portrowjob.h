#pragma once
// The row jobs of the read-configuration and application-key pages: one worker thread per
// port row. A page creates a PORT_PARAM for each row and starts its job with StartRowJob; the
// job talks to the page only through PortRowOwner, whose calls are made on the job thread.
// "Send" calls return an answer and the job waits for it; the started and ended notices are
// "posts" the owner may queue.
//
// Message numbers of the calls, kept for logs and documentation:
//   1424/1425 application-key job started/ended, 1426 row update, 1324 server request,
//   1025 status line, 1474/1475 read-configuration job started/ended, 1476 row update,
//   1038 label printing.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

enum : int {
    kMsgStatusLine = 1025,
    kMsgServerRequest = 1324,
    kMsgAppKeyStarted = 1424,
    kMsgAppKeyEnded = 1425,
    kMsgAppKeyUpdate = 1426,
    kMsgAppKeyResult = 1427,
    kMsgPrintLabel = 1038,
    kMsgReadConfigStarted = 1474,
    kMsgReadConfigEnded = 1475,
    kMsgReadConfigUpdate = 1476,
};

enum class RowJobKind { AppKey, ReadConfig };

// Label requests of the read-configuration job.
enum : int { kLabelProbe = 0, kLabelPrint = 1 };

// Row update of the application-key job.
struct APPKEY_DOWNLOAD_STATUS {
    uint64_t row = 0;
    std::string status;
    std::string time;
    std::string model;
    std::string serialNumber;
    std::string pn;             // customer serial number
    std::string appId;
    std::string spare;
};

// Row update of the read-configuration job.
struct READ_CONFIG_STATUS {
    uint64_t row = 0;
    std::string status;
    std::string time;
    std::string model;
    std::string serialNumber;
};

// One key delivered (or refused by the server) on a row, for the page's result log.
struct APPKEY_RESULT {
    std::string time;
    std::string model;
    std::string serialNumber;
    std::string pn;
    std::string appId;
    bool success = false;
};

struct PORT_PARAM;

class PortRowOwner {
public:
    virtual ~PortRowOwner() = default;
    // Posted first and last by every row job.
    virtual void RowJobStarted(PORT_PARAM& row) = 0;
    virtual void RowJobEnded(PORT_PARAM& row) = 0;

    // Read-configuration job: row update (select = show this row's configuration), and the
    // label printer (kind kLabelProbe or kLabelPrint with the configuration block); non-zero
    // answer on success.
    virtual void ReadConfigUpdate(PORT_PARAM& row, const READ_CONFIG_STATUS& status, bool select) {}
    virtual int PrintLabel(int kind, const std::string& block) { return 0; }

    // Application-key job: row update; the server request (operation "0005" key request or
    // "0007" confirmation; body is the terminal's request and is replaced by the server's
    // answer; 1 on success); clearing the status line; one result for the result log.
    virtual void AppKeyUpdate(PORT_PARAM& row, const APPKEY_DOWNLOAD_STATUS& status) {}
    virtual int ServerRequest(std::string& body, const std::string& operation) { return 0; }
    virtual void ClearStatusLine() {}
    virtual void AppKeyResult(PORT_PARAM& row, const APPKEY_RESULT& result) {}
};

// The row job record: filled by the page, read by the job, kept until the job has ended.
struct PORT_PARAM {
    PortRowOwner* owner = nullptr;
    uint64_t row = 0;               // the page's row identifier
    bool network = false;           // false: serial port
    std::string portName;           // "COMn" or a device path
    std::string usbDevice;          // USB device behind the port, empty when none
    std::string host;               // TCP host (network rows)
    std::string appId;              // selected application identifier, empty for none
    uint32_t tcpPort = 0;
    uint32_t baud = 115200;         // read-configuration: the rate announced after the handshake
    std::thread thread;
    std::atomic<uint8_t> run{0};    // set by StartRowJob; the page clears it to stop the job
    std::atomic<bool> running{false};   // the thread has not finished yet
    std::mutex* keyLogLock = nullptr;   // shared by all application-key rows
    bool printLabel = false;        // read-configuration rows

    // The last configuration block read (read-configuration rows).
    std::string ConfigBlock() const;
    void SetConfigBlock(const std::string& block);

private:
    mutable std::mutex blockMutex_;
    std::string configBlock_;
};

// Sets the run flag and starts the row's job of the given kind; false when the thread cannot
// be created (the run flag is cleared again). A previous thread of the row must have been
// joined.
bool StartRowJob(PORT_PARAM& row, RowJobKind kind);
// Clears the run flag and waits for the row's thread.
void StopRowJob(PORT_PARAM& row);
