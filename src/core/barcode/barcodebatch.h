#pragma once
// The batch of the barcode template page: the new-port watcher (PortWatchThread) offers every
// serial port that opens; each offered device gets the current record of the batch data
// workbook, and after a success the next record is shown, until no record is left or the
// operator stops the batch.
//
// The batch works in a dated folder under the certificate root ("Cert_yyyymmddHHMMSS"): key
// files and the certificate import list go there, the result workbook beside it with the same
// name and ".xls". At the end the result workbook is saved (deleted when it holds no record),
// and the folder is packed into a zip file of the same name and removed (an empty folder is
// just removed; when packing fails it stays and the batch reports it).
//
// A port whose device was served is left alone (not opened, no handshake) until it is no
// longer listed, i.e. the device was unplugged. A device whose serial number was served
// earlier in the batch and comes back on another port is refused rather than written again.
#include "barcode/barcodedownload.h"
#include "barcode/barcoderecords.h"
#include "link/portwatch.h"
#include "office/excelunit.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

inline const char* const kCertImportListName = "ASSOCIATECERT_IMPORT_TEMPLATE.csv";

struct BARCODE_BATCH_SUMMARY {
    bool success = false;       // every record was served
    uint64_t served = 0;
    std::string error;          // why the batch ended early, or the packing failure
    std::string folder;         // the batch folder (gone after packing)
    std::string zipPath;        // empty when nothing was packed
    std::string resultWorkbook; // empty when it was deleted (no record)
};

// Receives the batch's events on the watcher's thread.
class BarcodeBatchObserver : public BarcodeDeviceOwner {
public:
    virtual void RecordShown(uint64_t record, uint64_t count) = 0;
    virtual void DeviceDone(uint64_t record, const BARCODE_DOWNLOAD_RESULT& result) = 0;
    virtual void BatchEnded(const BARCODE_BATCH_SUMMARY& summary) = 0;
};

// "Cert_yyyymmddHHMMSS" of a moment, local time.
std::string BatchFolderName(std::time_t moment);

class BarcodeBatch : public PortWatchOwner {
public:
    // templates and records stay the caller's; they must not change while the batch runs.
    BarcodeBatch(std::vector<BARCODE_DATA>& templates, const BarcodeRecordBook& records,
                 BARCODE_DOWNLOAD_OPTIONS options, BarcodeBatchObserver& observer);
    ~BarcodeBatch() override;

    // Starts at record first (1..count) in a new folder under certRoot. False with an error
    // when the folder cannot be made.
    bool Start(const std::string& certRoot, uint64_t first, std::string& error);
    // Restricts the batch to these ports ("COM3"); empty: every port the watcher offers.
    void SetPortFilter(std::set<std::string> ports) { portFilter_ = std::move(ports); }
    // Asks the batch to end after its current step.
    void Stop() { run_ = false; }
    // Waits for the watcher to end.
    void Join();
    bool Running() const { return running_; }

    int PostAndWait(int message, COMM_LINK* link) override;
    void PortsListed(std::vector<std::string>& names) override;

private:
    int Offer(COMM_LINK* link);
    int NextRecord();
    void Finish();
    void AppendResultRow(const BARCODE_DOWNLOAD_RESULT& result);
    void AppendImportLines(const BARCODE_DOWNLOAD_RESULT& result);

    std::vector<BARCODE_DATA>& templates_;
    const BarcodeRecordBook& records_;
    BARCODE_DOWNLOAD_OPTIONS options_;
    BarcodeBatchObserver& observer_;
    std::vector<std::string> sheets_;
    std::set<std::string> served_;
    std::set<std::string> servedPorts_;   // ports whose served device is still plugged in
    std::set<std::string> portFilter_;
    TExcelUnit results_;
    int resultRows_ = 0;
    uint64_t record_ = 0;
    BARCODE_BATCH_SUMMARY summary_;
    std::string resultPath_;
    std::atomic<bool> run_{false};
    std::atomic<bool> running_{false};
    StopFlag stop_{0};
    std::thread thread_;
};
