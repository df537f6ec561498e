/*
 * Keeps the reader rows and the shared APDU list of the download page. LoadFile swaps in a new
 * list and hands it to every row, and FollowReaders prunes and then adds rows from each reader
 * list. StartBatch and AddReaderRow go through ApplyStartRule, while the row buttons start or stop
 * single rows. Removed rows wait in removed_ until their worker ends, and StopAll or destruction
 * stops everything.
 */
#include "pcsc/pcscdownloadbatch.h"

#include "auth/cardinfo.h"
#include "common/settings.h"

#include <algorithm>

PcscDownloadBatch::PcscDownloadBatch(PcscDownloadOwner& owner)
    : owner_(owner), apdus_(std::make_shared<const APDU_LIST>())
{
}

PcscDownloadBatch::~PcscDownloadBatch()
{
    StopAll();
}

ApduFileResult PcscDownloadBatch::LoadFile(const std::string& path)
{
    auto list = std::make_shared<APDU_LIST>();
    const ApduFileResult result = LoadApduFile(path, *list);
    // The partial list left by a format error is dropped, so after a failed load the rows hold an
    // empty list, and their worker reports only the choose-file text.
    if (result != ApduFileResult::Loaded)
        list->clear();
    apdus_ = list;
    for (const auto& row : rows_)
        row->SetApdus(apdus_);
    path_ = result == ApduFileResult::Loaded ? path : std::string();
    return result;
}

void PcscDownloadBatch::ReadThreshold()
{
    threshold_ = ReadSettingInt("PCSC", "StartDownNum", 1);
}

bool PcscDownloadBatch::AddReaderRow(const std::string& readerName)
{
    if (!IsPcscDownloadReader(readerName))
        return false;
    if (Find(readerName))
        return true;
    // The row gets the current list; LoadFile later replaces it through SetApdus.
    rows_.push_back(std::make_unique<PcscDownloadItem>(
        PCSC_TASK_PARAM{readerName, apdus_}, owner_));
    owner_.RowAdded(readerName);
    if (batchRunning_)
        ApplyStartRule(rows_.back().get());
    return true;
}

void PcscDownloadBatch::PruneReaderRows(const std::vector<std::string>& readers)
{
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (std::find(readers.begin(), readers.end(), (*it)->ReaderName()) != readers.end()) {
            ++it;
            continue;
        }
        // The name is copied before the move, since the moved-from pointer can no longer give it.
        const std::string name = (*it)->ReaderName();
        (*it)->RequestStop();
        // The row is kept rather than destroyed, because destroying it would join its worker and
        // block this thread.
        removed_.push_back(std::move(*it));
        it = rows_.erase(it);
        owner_.RowRemoved(name);
    }
    ForgetEndedRemovedRows();
}

void PcscDownloadBatch::ForgetEndedRemovedRows()
{
    std::erase_if(removed_, [](const auto& row) { return !row->Running(); });
}

void PcscDownloadBatch::FollowReaders(const std::vector<std::string>& readers)
{
    PruneReaderRows(readers);
    for (const std::string& name : readers)
        AddReaderRow(name);
}

bool PcscDownloadBatch::StartBatch()
{
    if (path_.empty())
        return false;
    // The rule runs before the flag is set; rows added afterwards apply it one by one in
    // AddReaderRow.
    ApplyStartRule(nullptr);
    batchRunning_ = true;
    return true;
}

void PcscDownloadBatch::EndBatch()
{
    batchRunning_ = false;
}

void PcscDownloadBatch::ApplyStartRule(PcscDownloadItem* given)
{
    if (threshold_ > 1) {
        // Example: with threshold 3, two rows start nothing. When the third reader appears during
        // the batch, AddReaderRow lands here and all three rows start.
        if (rows_.size() < static_cast<size_t>(threshold_))
            return;
        for (const auto& row : rows_)
            if (!row->Running())
                row->Start();
        return;
    }
    if (given) {
        if (!given->Running())
            given->Start();
        return;
    }
    for (const auto& row : rows_)
        if (!row->Running())
            row->Start();
}

bool PcscDownloadBatch::StartRow(const std::string& readerName)
{
    PcscDownloadItem* row = Find(readerName);
    if (!row)
        return false;
    if (!row->Running())
        row->Start();
    return true;
}

bool PcscDownloadBatch::StopRow(const std::string& readerName)
{
    PcscDownloadItem* row = Find(readerName);
    if (row)
        row->RequestStop();
    return row != nullptr;
}

void PcscDownloadBatch::StopAll()
{
    // All run flags are cleared first, so every worker winds down in parallel, and then each
    // current row is joined. Clearing removed_ destroys those rows, and their destructor joins
    // them too.
    for (const auto& row : rows_)
        row->RequestStop();
    for (const auto& row : removed_)
        row->RequestStop();
    for (const auto& row : rows_)
        row->Stop();
    removed_.clear();
}

std::vector<std::string> PcscDownloadBatch::RowReaders() const
{
    std::vector<std::string> names;
    for (const auto& row : rows_)
        names.push_back(row->ReaderName());
    return names;
}

bool PcscDownloadBatch::RowRunning(const std::string& readerName) const
{
    const PcscDownloadItem* row = Find(readerName);
    return row && row->Running();
}

bool PcscDownloadBatch::AnyRowRunning() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row->Running(); });
}

PcscDownloadItem* PcscDownloadBatch::Find(const std::string& readerName) const
{
    for (const auto& row : rows_)
        if (row->ReaderName() == readerName)
            return row.get();
    return nullptr;
}
