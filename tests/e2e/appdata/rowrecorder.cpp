/*
 * Records every owner callback from row jobs as a timestamped ROW_REPORT in one mutex-guarded list
 * and wakes any waiter after each one. The queries copy the list under the lock and then filter
 * the copy, so job threads can keep reporting while a test reads. Label, server and clear reports
 * keep row 0, because those callbacks get no row. Waits check a condition repeatedly and sleep on
 * the condition variable for at most 20 ms between checks.
 */
#include "rowrecorder.h"

void RowRecorder::Add(ROW_REPORT report)
{
    // The stamp is taken before the lock, while list order is the order in which the lock was won.
    report.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
    // Wakes every WaitFor at once, so each can re-check its own condition.
    changed_.notify_all();
}

void RowRecorder::RowJobStarted(PORT_PARAM& row)
{
    ROW_REPORT r;
    r.row = row.row;
    r.kind = "started";
    Add(r);
}

void RowRecorder::RowJobEnded(PORT_PARAM& row)
{
    ROW_REPORT r;
    r.row = row.row;
    r.kind = "ended";
    Add(r);
}

void RowRecorder::ReadConfigUpdate(PORT_PARAM& row, const READ_CONFIG_STATUS& status, bool select)
{
    ROW_REPORT r;
    r.row = row.row;
    r.kind = "update";
    r.status = status.status;
    r.select = select;
    // The whole status is kept so tests can check model, serial number and time, not only the
    // status text.
    r.config = status;
    Add(r);
}

int RowRecorder::PrintLabel(int kind, const std::string& block)
{
    ROW_REPORT r;
    r.kind = "label";
    r.status = std::to_string(kind);
    r.text = block;
    Add(r);
    // The answer is whatever the test set before starting the job.
    return labelAnswer;
}

void RowRecorder::AppKeyUpdate(PORT_PARAM& row, const APPKEY_DOWNLOAD_STATUS& status)
{
    ROW_REPORT r;
    r.row = row.row;
    r.kind = "update";
    r.status = status.status;
    r.key = status;
    Add(r);
}

int RowRecorder::ServerRequest(std::string& body, const std::string& operation)
{
    ROW_REPORT r;
    r.kind = "server";
    r.status = operation;
    r.text = body;
    Add(r);
    // The recorded text is the body as it was before the callback, which may rewrite it; without a
    // callback the request answers 0 and the body stays unchanged.
    return server ? server(body, operation) : 0;
}

void RowRecorder::ClearStatusLine()
{
    ROW_REPORT r;
    r.kind = "clear";
    Add(r);
}

void RowRecorder::AppKeyResult(PORT_PARAM& row, const APPKEY_RESULT& result)
{
    ROW_REPORT r;
    r.row = row.row;
    r.kind = "result";
    r.result = result;
    Add(r);
}

void RowRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
}

std::vector<ROW_REPORT> RowRecorder::Reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

// Works on a copy from Reports, so it never holds the lock while filtering; row 0 selects the
// label, server and clear reports.
std::vector<ROW_REPORT> RowRecorder::Of(uint64_t row, const std::string& kind) const
{
    std::vector<ROW_REPORT> out;
    for (const ROW_REPORT& r : Reports())
        if (r.row == row && r.kind == kind)
            out.push_back(r);
    return out;
}

// Only repeats next to each other collapse: updates A, A, B, A give A, B, A.
std::vector<std::string> RowRecorder::Statuses(uint64_t row) const
{
    std::vector<std::string> out;
    for (const ROW_REPORT& r : Of(row, "update"))
        if (out.empty() || out.back() != r.status)
            out.push_back(r.status);
    return out;
}

size_t RowRecorder::CountStatus(uint64_t row, const std::string& status) const
{
    size_t n = 0;
    for (const ROW_REPORT& r : Of(row, "update"))
        n += r.status == status ? 1 : 0;
    return n;
}

// The condition is checked without the lock because its queries take the mutex themselves; the 20
// ms limit on each wait also catches a report added between a check and the wait. The result is
// true as soon as the condition holds, and false only once the deadline has passed with it still
// false.
bool RowRecorder::WaitFor(const std::function<bool()>& condition, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

bool RowRecorder::WaitForStatus(uint64_t row, const std::string& status, int timeoutMs) const
{
    return WaitFor([&] { return CountStatus(row, status) > 0; }, timeoutMs);
}

bool RowRecorder::WaitForEnd(uint64_t row, int timeoutMs) const
{
    return WaitFor([&] { return !Of(row, "ended").empty(); }, timeoutMs);
}
