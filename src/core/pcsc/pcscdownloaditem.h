#pragma once
// One reader's row of the PC/SC download page and its worker. The worker opens the reader,
// waits for a card (powering it on every 50 ms), sends every APDU of the shared list in order,
// each of which must answer 90 00, reports rising progress, ends with 00 57 00 00 00 (its
// answer is not looked at) and reports the result. Clearing the run flag cancels it before
// the next APDU or while it waits for the card.
#include "pcsc/apdufile.h"
#include "pcsc/pcscdownloadowner.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct READER_HANDLE;

// What a new row is given.
struct PCSC_TASK_PARAM {
    std::string readerName;
    std::shared_ptr<const APDU_LIST> apdus;
};

class PcscDownloadItem {
public:
    PcscDownloadItem(const PCSC_TASK_PARAM& param, PcscDownloadOwner& owner);
    ~PcscDownloadItem();
    PcscDownloadItem(const PcscDownloadItem&) = delete;
    PcscDownloadItem& operator=(const PcscDownloadItem&) = delete;

    const std::string& ReaderName() const { return readerName_; }
    // From Start until the worker has ended (also while a stopped worker finishes the chip
    // command it is in).
    bool Running() const { return active_.load(); }
    // The list a later start sends (the page loaded another file).
    void SetApdus(std::shared_ptr<const APDU_LIST> apdus);

    // Starts a worker; ignored while one is running.
    void Start();
    // Clears the run flag without waiting: the worker ends after the chip command it is in.
    void RequestStop() { run_ = 0; }
    // Clears the run flag and waits until the worker has ended.
    void Stop();

private:
    void Work(std::shared_ptr<const APDU_LIST> apdus);
    std::string Download(const APDU_LIST& apdus, bool& success);
    bool WaitForCard(READER_HANDLE& reader);
    bool SendApdus(READER_HANDLE& reader, const APDU_LIST& apdus, std::string& failure);

    const std::string readerName_;
    PcscDownloadOwner& owner_;
    std::shared_ptr<const APDU_LIST> apdus_;
    std::atomic<uint8_t> run_{0};
    std::atomic<bool> active_{false};
    std::thread worker_;
};

// The command sent after the last APDU of the list.
inline constexpr uint8_t kPcscFinalCommand[] = {0x00, 0x57, 0x00, 0x00, 0x00};
