/*
 * Builds what a batch row shows and runs: the result label at the end of a job and during it, the
 * flow-number check, the row's job record and its label, and the job owner's own file opening and
 * serial-number capture. BatchRowEndText and Show both strip line feeds so that a label stays on
 * one line.
 */
#include "jobs/batchrow.h"

#include "common/matchformat.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "jobs/tasknodeview.h"

#include <algorithm>

namespace {

std::string WithoutLineFeeds(std::string text)
{
    // Erase-remove drops every CR and LF without putting a blank in their place, so "a\r\nb"
    // becomes "ab".
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

} // namespace

bool BatchRowEndText(bool stopped, bool reportResult, int32_t result, const std::string& errorText,
                     std::string& text, BatchRowColour& colour)
{
    if (!reportResult)
        return false;
    // A stop wins over the result: a stopped job shows the cancellation text even when result is
    // 0.
    if (stopped) {
        text = LoadStr(StringId::S_ERR_USER_END_BATCH_DOWN);
        colour = BatchRowColour::Failure;
    } else if (result == 0) {
        text = LoadStr(StringId::S_DOWNLOAD_SUCCESS);
        colour = BatchRowColour::Success;
    } else {
        // The job's own error text is preferred. Only without it is the raw code shown; for
        // example, result -3 gives the tool-error text followed by " [-3]".
        std::string reason = !errorText.empty()
            ? errorText
            : StrPrintf("%s [%d]", LoadStr(StringId::S_DOWN_TOOL_RETURN_ERROR), result);
        text = std::string(LoadStr(StringId::S_DOWN_FAILED_ERR_REASON)) + reason;
        colour = BatchRowColour::Failure;
    }
    text = WithoutLineFeeds(text);
    return true;
}

std::string BatchRowProgressText(const PROGRESS_MSG& msg)
{
    return "  " + FormatProgressLine(msg);
}

bool BatchFlowNumberValid(const std::string& flowNumber, const std::string& format)
{
    // Trimming first makes a blank-only entry count as missing. The trimmed text, not the raw one,
    // is what MatchFormat sees.
    std::string trimmed = TrimBlanks(flowNumber);
    return !trimmed.empty() && MatchFormat(trimmed, format);
}

std::FILE* BatchRowJobOwner::OpenNodeFile(const DownloadNode& node)
{
    const TASK_NODE* taskNode = TaskNodeViews::NodeOf(node);
    if (!taskNode || taskNode->data.path.empty())
        return nullptr;
    return std::fopen(taskNode->data.path.c_str(), "rbe");
}

bool BatchRowJobOwner::ReadConfiguration(S_GET_TERMINAL& request)
{
    bool ok = TreeJobOwner::ReadConfiguration(request);
    if (ok) {
        // Runs only after a successful read, and keys compare without case. A reported "N/A" keeps
        // the earlier number, so only ForgetSerialNumber clears it.
        for (const auto& [key, value] : request.values)
            if (EqualsNoCase(key, "SN") && value != "N/A")
                serialNumber_ = value;
    }
    return ok;
}

BatchRow::BatchRow(uint64_t id, const std::string& port, const BATCH_SETTINGS& batch,
                   TaskTree& tree, BatchJobEvents& events)
    : settings(batch), owner(tree, events, id)
{
    // The copied block carries the batch's port name, so each row overwrites it with its own.
    settings.portName = port;
    view.id = id;
    view.portName = port;
    view.flowNumberVisible = batch.useFlowNumber;
}

std::unique_ptr<THREAD_PARAM> BatchRow::MakeJob(const std::string& flowNumber)
{
    auto job = std::make_unique<THREAD_PARAM>();
    // The job reports through this row's owner, which lives inside the row, so the row must
    // outlive the job thread.
    job->owner = &owner;
    LinkInitSerialByName(&job->link, settings.portName.c_str(), settings.baudRate);
    job->configuredBaud = settings.baudRate;
    job->setClock = settings.setClock;
    job->deleteAllUserFiles = settings.deleteAllUserFiles;
    job->setCid = settings.setCid;
    job->syncDatabase = settings.syncDatabase;
    job->writeAppLog = settings.writeAppLog;
    job->flowNumber = flowNumber;
    job->batteryId = settings.batteryId;
    job->downloadVsim = settings.downloadVsim;
    job->orderId = settings.orderId;
    job->packageName = settings.packageName;
    job->packageDigest = settings.packageDigest;
    job->checkCupKey = settings.checkCupKey;
    job->finishAction = settings.finishAction;
    return job;
}

void BatchRow::Show(const std::string& text, BatchRowColour colour)
{
    view.resultText = WithoutLineFeeds(text);
    view.colour = colour;
    // Only a failure puts its text in the hint; any other colour clears the hint of an earlier
    // failure.
    view.hint = colour == BatchRowColour::Failure ? view.resultText : std::string();
}
