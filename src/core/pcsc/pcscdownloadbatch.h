#pragma once
// The PC/SC download page without its window: the APDU list loaded from a file, one row per
// reader whose name contains "TMC" and "THM36" (in the order the readers appeared), the batch
// running flag and the start threshold ("PCSC"/StartDownNum). The card poll feeds it the
// reader list; the page's buttons and the console command drive it. All calls come from one
// thread; the rows' workers report to the owner.
//
// Start rule: with a threshold above 1, all rows start together once there are at least that
// many rows, and nothing starts before; with 1 or less, the given row starts, or every row when
// none is given. A running row is never started again.
//
// Stopping a row or removing it never waits for its worker (a chip command may take long, and
// the page's window must go on); the worker ends after the command it is in.
#include "pcsc/apdufile.h"
#include "pcsc/pcscdownloaditem.h"
#include "pcsc/pcscdownloadowner.h"

#include <memory>
#include <string>
#include <vector>

class PcscDownloadBatch {
public:
    explicit PcscDownloadBatch(PcscDownloadOwner& owner);
    ~PcscDownloadBatch();
    PcscDownloadBatch(const PcscDownloadBatch&) = delete;
    PcscDownloadBatch& operator=(const PcscDownloadBatch&) = delete;

    // Replaces the APDU list with the file's. A file that does not load completely leaves
    // no list and no path (nothing is written from a truncated list). Rows started later send
    // the new list.
    ApduFileResult LoadFile(const std::string& path);
    size_t ApduCount() const { return apdus_->size(); }
    const std::string& Path() const { return path_; }

    int Threshold() const { return threshold_; }
    void SetThreshold(int threshold) { threshold_ = threshold; }
    // The threshold from the settings ("PCSC"/StartDownNum, 1 when missing).
    void ReadThreshold();

    // Creates a row for a reader of this page that has none yet (applying the start rule to it
    // while the batch runs). Returns whether the name belongs to this page.
    bool AddReaderRow(const std::string& readerName);
    // Stops and destroys the rows whose reader is not in readers.
    void PruneReaderRows(const std::vector<std::string>& readers);
    // Both, for one reader list of the card poll.
    void FollowReaders(const std::vector<std::string>& readers);

    bool BatchRunning() const { return batchRunning_; }
    // The batch button: starts the batch (applying the start rule to every row) or ends it
    // (rows already started finish their work). Starting needs a loaded file: false without.
    bool StartBatch();
    void EndBatch();

    // A row's own buttons. Stopping does not wait: the worker ends after its chip command.
    bool StartRow(const std::string& readerName);
    bool StopRow(const std::string& readerName);
    // Stops every worker, also those of removed rows, and waits for them.
    void StopAll();

    std::vector<std::string> RowReaders() const;
    bool RowRunning(const std::string& readerName) const;
    bool AnyRowRunning() const;

private:
    void ApplyStartRule(PcscDownloadItem* given);
    PcscDownloadItem* Find(const std::string& readerName) const;
    void ForgetEndedRemovedRows();

    PcscDownloadOwner& owner_;
    std::shared_ptr<const APDU_LIST> apdus_;
    std::string path_;
    int threshold_ = 1;
    bool batchRunning_ = false;
    std::vector<std::unique_ptr<PcscDownloadItem>> rows_;
    // Rows whose reader went away, kept until their worker has ended.
    std::vector<std::unique_ptr<PcscDownloadItem>> removed_;
};
