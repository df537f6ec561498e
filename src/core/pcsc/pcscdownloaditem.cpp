#include "pcsc/pcscdownloaditem.h"

#include "auth/pcscreader.h"
#include "common/strings.h"

#include <chrono>

namespace {

using enum StringId;

constexpr auto kCardRetry = std::chrono::milliseconds(50);

} // namespace

PcscDownloadItem::PcscDownloadItem(const PCSC_TASK_PARAM& param, PcscDownloadOwner& owner)
    : readerName_(param.readerName), owner_(owner), apdus_(param.apdus)
{
}

PcscDownloadItem::~PcscDownloadItem()
{
    Stop();
}

void PcscDownloadItem::SetApdus(std::shared_ptr<const APDU_LIST> apdus)
{
    apdus_ = std::move(apdus);
}

void PcscDownloadItem::Start()
{
    if (active_)
        return;
    // The previous worker has ended: joining it does not wait.
    if (worker_.joinable())
        worker_.join();
    // The flags are set before the thread exists, so that a stop right after the start is not
    // lost and Running() answers true from this moment on.
    run_ = 1;
    active_ = true;
    worker_ = std::thread(&PcscDownloadItem::Work, this, apdus_);
}

void PcscDownloadItem::Stop()
{
    RequestStop();
    if (worker_.joinable())
        worker_.join();
}

void PcscDownloadItem::Work(std::shared_ptr<const APDU_LIST> apdus)
{
    owner_.RowRunning(readerName_, true);
    bool success = false;
    const std::string text = apdus && !apdus->empty() ? Download(*apdus, success)
                                                      : std::string(LoadStr(S_PCSC_CHOOSE_TXT_PATH));
    owner_.RowResult(readerName_, text, success);
    owner_.RowRunning(readerName_, false);
    run_ = 0;
    active_ = false;
}

std::string PcscDownloadItem::Download(const APDU_LIST& apdus, bool& success)
{
    READER_HANDLE reader;
    if (!WaitForCard(reader)) {
        CloseCardReader(reader);
        return LoadStr(S_DOWNLOAD_CANCEL);
    }
    std::string failure;
    if (SendApdus(reader, apdus, failure)) {
        CARD_ANSWER ignored;
        CardTransmit(reader, {std::begin(kPcscFinalCommand), std::end(kPcscFinalCommand)}, ignored);
        success = true;
    }
    CloseCardReader(reader);
    return success ? std::string(LoadStr(S_DOWNLOAD_SUCCESS)) : failure;
}

// Opens the reader and powers its card on, retrying every 50 ms until it works or the run
// flag is cleared. A reader that cannot be opened yet is retried the same way.
bool PcscDownloadItem::WaitForCard(READER_HANDLE& reader)
{
    while (run_) {
        if (!ReaderHandleValid(reader))
            OpenCardReader(readerName_, reader);
        std::string atr;
        if (ReaderHandleValid(reader) && PowerOnCard(reader, atr))
            return true;
        std::this_thread::sleep_for(kCardRetry);
    }
    return false;
}

bool PcscDownloadItem::SendApdus(READER_HANDLE& reader, const APDU_LIST& apdus, std::string& failure)
{
    int reported = 0;
    for (size_t i = 0; i < apdus.size(); ++i) {
        if (!run_) {
            failure = LoadStr(S_DOWNLOAD_CANCEL);
            return false;
        }
        CARD_ANSWER answer;
        if (CardTransmit(reader, apdus[i], answer) != SCARD_S_SUCCESS || answer.sw != kSwSuccess) {
            failure = std::string(LoadStr(S_CARD_INFO)) + LoadStr(S_PCSC_EXCHANGE_FAILED);
            return false;
        }
        const int percent = static_cast<int>((i + 1) * 100 / apdus.size());
        if (percent > reported) {
            reported = percent;
            owner_.RowProgress(readerName_, percent);
        }
    }
    return true;
}
