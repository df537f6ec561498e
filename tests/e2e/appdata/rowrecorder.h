#pragma once
// A row-job owner for tests: records every report of the read-configuration and application-key
// jobs with the time it came, answers label and server requests as the test tells it, and
// lets the test wait for reports.
#include "appdata/portrowjob.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct ROW_REPORT {
    uint64_t row = 0;
    std::string kind;       // "started", "ended", "update", "label", "server", "result", "clear"
    std::string status;     // update: the row's status; label: kind; server: the operation
    bool select = false;
    READ_CONFIG_STATUS config;
    APPKEY_DOWNLOAD_STATUS key;
    APPKEY_RESULT result;
    std::string text;       // label: the block; server: the request body
    std::chrono::steady_clock::time_point at;
};

class RowRecorder : public PortRowOwner {
public:
    void RowJobStarted(PORT_PARAM& row) override;
    void RowJobEnded(PORT_PARAM& row) override;
    void ReadConfigUpdate(PORT_PARAM& row, const READ_CONFIG_STATUS& status, bool select) override;
    int PrintLabel(int kind, const std::string& block) override;
    void AppKeyUpdate(PORT_PARAM& row, const APPKEY_DOWNLOAD_STATUS& status) override;
    int ServerRequest(std::string& body, const std::string& operation) override;
    void ClearStatusLine() override;
    void AppKeyResult(PORT_PARAM& row, const APPKEY_RESULT& result) override;

    // What PrintLabel answers.
    int labelAnswer = 1;
    // What ServerRequest does (answer and body replacement); unset: answers 0.
    std::function<int(std::string& body, const std::string& operation)> server;

    // Forgets what was recorded.
    void Clear();
    std::vector<ROW_REPORT> Reports() const;
    std::vector<ROW_REPORT> Of(uint64_t row, const std::string& kind) const;
    // Distinct consecutive statuses of a row, in order.
    std::vector<std::string> Statuses(uint64_t row) const;
    size_t CountStatus(uint64_t row, const std::string& status) const;
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs) const;
    bool WaitForStatus(uint64_t row, const std::string& status, int timeoutMs) const;
    bool WaitForEnd(uint64_t row, int timeoutMs) const;

private:
    void Add(ROW_REPORT report);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ROW_REPORT> reports_;
};
