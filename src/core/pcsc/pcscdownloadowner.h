#pragma once
// What the PC/SC download rows tell whoever shows them (the page's rows, the console). The
// calls name the row by its reader and come from the row's worker thread, except RowAdded and
// RowRemoved, which come on the thread that drives the PcscDownloadBatch. Implementations must
// not wait for that thread: stopping a row waits for its worker.
#include <string>

class PcscDownloadOwner {
public:
    virtual ~PcscDownloadOwner() = default;

    // A row was created below the existing ones / stopped and destroyed.
    virtual void RowAdded(const std::string& reader) {}
    virtual void RowRemoved(const std::string& reader) {}

    // The worker started (running true) or finished.
    virtual void RowRunning(const std::string& reader, bool running) = 0;
    // Percentage of the APDU list done; only rising values are reported.
    virtual void RowProgress(const std::string& reader, int percent) = 0;
    // The worker's result ("下载成功", "下载取消", "卡片信息:Exchage失败", ...).
    virtual void RowResult(const std::string& reader, const std::string& text, bool success) = 0;
};
