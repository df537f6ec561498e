#pragma once
// CQ7Down: provisioning of Q7 barcode devices. A run sends one device (on a given port) or,
// in batch mode, every pending row of a workbook to the next device found on any serial port
// whose serial number has not been served yet. Each device gets the dynamic and static
// QR-code groups as element texts with the setting command (0xA5), optionally the row's
// merchant key pair and the clock; when a merchant number goes out without keys the device
// answers with the merchant certificate, which is filed in the run's certificate folder with
// a line in the import list. A run that filed certificates ends by packing the folder into a
// zip archive.
//
// Threads: Run() blocks until the run ends and may run on a worker thread; Stop() may be
// called from any thread. The owner receives status lines and the page values after each row
// was copied in (posts, they return nothing) and is never called after Run() returned.
#include "barcode/q7certfolder.h"
#include "barcode/q7types.h"
#include "barcode/q7workbook.h"
#include "link/commlink.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class Q7DownOwner {
public:
    virtual ~Q7DownOwner() = default;
    // A line for the status panel.
    virtual void Q7Status(const std::string& text) = 0;
    // A batch row was copied into the page's boxes: the page shows these values.
    virtual void Q7RowApplied(const Q7_PAGE_VALUES& values) = 0;
    // An error that does not stop the download (a logo file that cannot be read).
    virtual void Q7Notice(const std::string& text) = 0;
    // A device took a row and was served: its serial number and the row's data index (1 for
    // the first data row).
    virtual void Q7Served(const std::string& /*serialNumber*/, int /*dataIndex*/) {}
};

struct Q7_RUN_RESULT {
    bool success = false;
    bool exported = false;      // at least one certificate was filed
    std::string error;          // why the run failed
    std::string message;        // the result box text: progress prefix and outcome
    int dataIndex = 0;          // data row of the last step (single mode: 1 after success)
    int dataCount = 0;          // data rows of the workbook (single mode: 0)
    std::string zipPath;        // the archive written, empty when none
    std::vector<std::string> served;  // serial numbers served by this run, in order
};

class CQ7Down {
public:
    using PortLister = std::function<std::vector<std::string>()>;

    explicit CQ7Down(Q7DownOwner& owner);
    ~CQ7Down();
    CQ7Down(const CQ7Down&) = delete;
    CQ7Down& operator=(const CQ7Down&) = delete;

    // The serial ports a batch scans, in order (default: every present port, "COMn").
    void SetPortLister(PortLister lister) { listPorts_ = std::move(lister); }

    // Queries the device on port (opening the link at 115200 when it is closed): its serial
    // number and font size. On success the link stays open; otherwise it is closed.
    bool QueryQ7Device(const std::string& port, Q7_DEVICE_INFO& info, std::string& error);

    // One run: single mode on port, or the batch of values.batchPath. values receives the
    // boxes as each batch row left them.
    Q7_RUN_RESULT Run(Q7_PAGE_VALUES& values, const std::string& port);
    // Ends a batch at its next check; a single download goes on.
    void Stop() { running_ = 0; }
    bool Running() const { return running_ != 0; }

    // The certificate folder of the run in progress (or of the last run).
    const std::string& CertificateFolder() const { return certificates_.Path(); }

private:
    // Sends the run's page values (and the row's key material when row is given) to the
    // device. exported tells that the device returned a certificate, which was filed. On
    // failure the link is closed; on success it stays open for the end-of-operation notice.
    bool DownloadQ7Params(const std::string& port, const Q7_PARAM_DATA* row, const Q7_DEVICE_INFO& info,
                          bool& exported, std::string& error);
    bool OpenLink(const std::string& port, std::string& error);
    void CloseLink();
    bool SendSettings(const std::string& text, const char* group, std::string& error);
    bool FileCertificates(std::string answer, const std::string& serialNumber, std::string& error);
    bool RunSingle(const std::string& port, Q7_RUN_RESULT& result);
    bool RunBatch(Q7_RUN_RESULT& result);
    bool FindDevice(const std::string& prefix, std::string& port, Q7_DEVICE_INFO& device);
    void EndRun(Q7_RUN_RESULT& result);
    void Sleep(int milliseconds, bool stoppable);
    std::string ProgressPrefix(int index, int count) const;

    Q7DownOwner& owner_;
    PortLister listPorts_;
    COMM_LINK link_{};
    std::atomic<uint8_t> running_{0};
    StopFlag stop_{0};
    Q7_PAGE_VALUES* values_ = nullptr;
    Q7BatchWorkbook workbook_;
    Q7CertificateFolder certificates_;
    bool anyExported_ = false;
    std::string lastAnswer_;  // the device's answer to the last setting command
};

// Copies a batch row into the page values: a non-empty value fills its box and ticks it, an
// empty one clears both. Boxes the row has no column for keep their values.
void ApplyQ7Row(const Q7_PARAM_DATA& row, Q7_PAGE_VALUES& values);
