/*
 * Runs one terminal download on its own thread. StartDownloadJob resets the job record's flags and
 * starts the thread, which drives a DownloadJobRunner through connecting, handshaking and a fixed
 * sequence of optional steps, then ends the conversation and reports to the job's owner. The
 * runner keeps the first failing code in result_, and each later step is skipped once it is
 * nonzero or the stop flag is set. StopDownloadJob only raises that flag, which the runner checks
 * between steps and passes to each command, and WaitDownloadJob joins the thread.
 */
#include "jobs/downloadjob.h"

#include "commands/commandcore.h"
#include "commands/filecommands.h"
#include "commands/handshake.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "link/serialport.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <strings.h>
#include <system_error>

namespace {

// A retry pause is 10 slices of 50 ms, about half a second, and is cut short within one slice once
// the job is stopped.
constexpr int kRetryPauseSlices = 10;
constexpr int kRetryPauseSliceMs = 50;
constexpr uint32_t kStandardBaud = 115200;

const char* Text(StringId id)
{
    return LoadStr(id);
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Receives delete progress and shows it as ordinary progress of the job.
class DeleteProgress : public CommandProgress {
public:
    explicit DeleteProgress(DownloadJobOwner& owner) : owner_(owner) {}
    void Report(const std::string& text, uint32_t total, uint32_t position) override
    {
        owner_.Progress(PROGRESS_MSG{text, total, position});
    }

private:
    DownloadJobOwner& owner_;
};

// The first key in map order that equals the wanted one without case is returned, as a pointer
// into values that is valid as long as the map is.
const std::string* FindIgnoringCase(const std::map<std::string, std::string>& values,
                                    const char* key)
{
    for (const auto& [name, value] : values)
        if (strcasecmp(name.c_str(), key) == 0)
            return &value;
    return nullptr;
}

class DownloadJobRunner {
public:
    explicit DownloadJobRunner(THREAD_PARAM& job) : job_(job), owner_(*job.owner) {}

    // JobStarted comes before any progress. After a failure or stop the remaining steps are
    // skipped, but Finish, LinkClose and JobEnded always run, in that order.
    int32_t Run()
    {
        owner_.JobStarted(job_);
        // Read before the handshake, which gets it by pointer and may change it; SetClock later
        // sends that value.
        timeZoneBias_ = LocalTimeBiasMinutes();
        ConnectAndHandshake();
        Step(&DownloadJobRunner::SetClock, job_.setClock);
        Step(&DownloadJobRunner::SetIdentity, job_.setTerminal || job_.setCid);
        Step(&DownloadJobRunner::DeleteUserFiles, job_.deleteAllUserFiles);
        Step(&DownloadJobRunner::CheckCupKey, job_.checkCupKey != 0);
        Step(&DownloadJobRunner::DownloadFiles, true);
        Step(&DownloadJobRunner::DownloadVsim, job_.downloadVsim);
        Step(&DownloadJobRunner::DatabaseAndLog, job_.syncDatabase || job_.writeAppLog);
        Step(&DownloadJobRunner::FlowNumber, !job_.flowNumber.empty());
        Step(&DownloadJobRunner::BatteryId, job_.batteryId != 0);
        Finish();
        LinkClose(&job_.link);
        owner_.JobEnded(job_, result_);
        return result_;
    }

private:
    bool Stopped() const { return job_.stop.load() != 0; }
    // A stop alone leaves result_ as it was, so a job stopped between steps still counts as CMD_OK
    // in Finish.
    bool Active() const { return result_ == 0 && !Stopped(); }

    void Step(void (DownloadJobRunner::*step)(), bool wanted)
    {
        if (wanted && Active())
            (this->*step)();
    }

    // A step text with total 100 and position 0.
    void Post(const std::string& text)
    {
        progress_ = PROGRESS_MSG{text, 100, 0};
        owner_.Progress(progress_);
    }

    void PauseBeforeRetry()
    {
        for (int i = 0; i < kRetryPauseSlices && !Stopped(); ++i)
            SleepMs(kRetryPauseSliceMs);
    }

    bool IsTcp() const { return job_.link.kind == LINK_KIND_TCP; }

    std::string OpenFailureText(int error) const
    {
        // On TCP, a refused connection and ENXIO get their own texts. Every other error uses the
        // system message, which a serial link prefixes with the open-port failure text.
        if (IsTcp() && error == ECONNREFUSED)
            return Text(StringId::S_WAIT_CONNECTION_REFUSED);
        if (IsTcp() && error == ENXIO)
            return Text(StringId::S_WAIT_NO_SUCH_HOST);
        std::string what = std::system_category().message(error);
        return IsTcp() ? what : std::string(Text(StringId::S_OPEN_PORT_FAILED)) + " " + what;
    }

    // Tells the owner why the terminal is not answering, once per change of the reason.
    void ReportWaiting(const std::string& reason)
    {
        // waitReason_ is empty until the first report, so even an empty reason is reported once.
        // Repeats are dropped: a handshake failing every half second reports its text only on the
        // first try.
        if (waitReason_ && reason == *waitReason_)
            return;
        waitReason_ = reason;
        owner_.WaitingForTerminal(reason);
    }

    // Connects and handshakes until the terminal answers or the job is stopped.
    void ConnectAndHandshake()
    {
        while (!Stopped()) {
            // A handle below 0 means the link is closed, as after a failed handshake, so it is
            // reopened on the next pass.
            if (job_.link.handle < 0) {
                if (IsTcp())
                    Post(StrPrintf(Text(StringId::S_CONNECTTING), job_.link.host));
                if (LinkOpen(&job_.link) < 0) {
                    ReportWaiting(OpenFailureText(errno));
                    PauseBeforeRetry();
                    continue;
                }
            }
            Post(Text(StringId::S_HAND_SHAKE));
            // The handshake fills in the block size, the compression flag and the time bias, and
            // watches the stop flag.
            int32_t code = CmdHandshake(&job_.link, &blockSize_, &compressionAllowed_,
                                        &timeZoneBias_, &job_.stop);
            if (code == CMD_OK) {
                result_ = CMD_OK;
                // The empty reason tells the owner that the terminal answers now. A rate change is
                // tried on serial links only.
                ReportWaiting({});
                if (!IsTcp())
                    ConfirmBaudRate();
                return;
            }
            // The failing code is kept while retrying, so a stop during retries ends the job with
            // that code and Run skips every step.
            result_ = code;
            Post(Text(StringId::S_HAND_SHAKE_FAILED));
            if (!Stopped())
                ReportWaiting(Text(StringId::S_WAIT_NO_HANDSHAKE));
            LinkClose(&job_.link);
            PauseBeforeRetry();
        }
    }

    // Announces the configured rate and follows the rate the terminal answers.
    void ConfirmBaudRate()
    {
        // The link's own rate is the fallback while configuredBaud is 0. For example, a configured
        // 115200 returns at once without a rate request, while 460800 sends one.
        uint32_t wanted = job_.configuredBaud ? job_.configuredBaud : job_.link.baud;
        if (wanted == kStandardBaud)
            return;
        Post(StrPrintf(Text(StringId::S_CHANGE_BAUD_FMT), static_cast<int>(wanted)));
        uint32_t answered = wanted;
        int32_t code = CmdSetBaud(&job_.link, &answered, &job_.stop);
        if (code != CMD_OK) {
            Post(Text(StringId::S_CHANGE_BAUD_FAILED));
            result_ = code;
            return;
        }
        // The port follows whatever rate the terminal will use, including 115200 when the
        // terminal cannot go faster; SerialSetBaud writes nothing when the rate is in force.
        if (SerialSetBaud(job_.link.handle, answered) != 0) {
            Post(Text(StringId::S_CHANGE_BAUD_FAILED));
            result_ = -1;
            return;
        }
        job_.link.baud = answered;
        SleepMs(100);
    }

    void SetClock()
    {
        Post(Text(StringId::S_SET_TIME));
        int32_t code = CmdSetClock(&job_.link, timeZoneBias_, &job_.stop);
        if (code != CMD_OK) {
            Post(Text(StringId::S_SET_TIME_FAILED));
            result_ = code;
        }
    }

    void SetIdentity()
    {
        S_SET_TERMINAL request;
        request.setCid = true;
        request.link = &job_.link;
        // setCid is always set, since the step runs for setTerminal or setCid. Only the full
        // identity write asks for verification and fills model, serial and the other fields.
        request.verify = job_.setTerminal != 0;
        StringId failed = StringId::S_SET_CID_FAILED;
        if (job_.setTerminal) {
            Post(Text(StringId::S_SET_TERMINAL));
            request.model = job_.model;
            request.serial = job_.serial;
            request.autoBmac = job_.autoBmac != 0;
            request.writeDb = job_.writeDb != 0;
            request.cupKey = true;
            failed = StringId::S_SET_TERMINAL_FAILED;
        } else {
            Post(Text(StringId::S_SET_CID));
        }
        // The host performs the write; on success only the Bluetooth MAC it returned is kept in
        // the job.
        if (owner_.SetTerminal(request)) {
            job_.resultBmac = request.bluetoothMac;
            return;
        }
        // The progress line shows the bare failure text, while the job's error text also gets the
        // host's reason, as "<failure text> [reason]".
        job_.errorText = Text(failed);
        Post(job_.errorText);
        if (!request.error.empty())
            job_.errorText += " [" + request.error + "]";
        result_ = CMD_FAILED;
    }

    void DeleteUserFiles()
    {
        const std::string text = Text(StringId::S_DELETE_USER_FILE);
        Post(text);
        DeleteProgress progress(owner_);
        int32_t code = CmdDelete(&job_.link, "", &progress, text, &job_.stop);
        if (code != CMD_OK) {
            Post(Text(StringId::S_DELETE_USER_FILE_FAILED));
            result_ = code;
        }
    }

    void CheckCupKey()
    {
        const DownloadNode* userSpace = owner_.UserSpaceNode();
        // Without user-space files the step does nothing: it posts no progress line and reads
        // nothing from the terminal.
        if (!userSpace || userSpace->Children().empty())
            return;
        Post(Text(StringId::S_CHECK_CUP_KEY));
        S_GET_TERMINAL request;
        request.link = &job_.link;
        if (!owner_.ReadConfiguration(request)) {
            job_.errorText = request.errorText;
            result_ = CMD_FAILED;
        } else if (const std::string* sn = FindIgnoringCase(request.values, "SN"); !sn) {
            job_.errorText = Text(StringId::S_NOT_GET_SN);
            result_ = CMD_FAILED;
        } else if (sn->size() > 8 && sn->compare(0, 6, "000006") == 0) {
            const std::string* cupKey = FindIgnoringCase(request.values, "CUPKey");
            if (cupKey && *cupKey != "Y") {
                job_.errorText = Text(StringId::S_NOT_DOWNLOAD_CUP_KEY);
                result_ = CMD_FAILED;
            }
        }
        // errorText can only have been set by this step, because StartDownloadJob clears it and
        // any earlier failure skips this step. So only this step's failure is posted.
        if (!job_.errorText.empty())
            Post(job_.errorText);
    }

    int32_t DownloadNodeIfAny(const DownloadNode* node, uint32_t blockSize)
    {
        if (!node)
            return CMD_OK;
        return DownloadFile(&job_.link, owner_, *node, &job_.stop, blockSize, compressionAllowed_ != 0);
    }

    int32_t DownloadChildren(const DownloadNode* group, uint32_t blockSize)
    {
        if (!group)
            return CMD_OK;
        for (const DownloadNode* child : group->Children()) {
            // A stop between children returns CMD_OK; Stopped() then keeps the later groups and
            // steps from running.
            if (Stopped())
                return CMD_OK;
            int32_t code = DownloadNodeIfAny(child, blockSize);
            if (code != CMD_OK)
                return code;
        }
        return CMD_OK;
    }

    // Firmware, start logos, configuration file, PUK file, then the user space, in that order.
    int32_t WalkTaskTree(uint32_t blockSize)
    {
        int32_t code = DownloadNodeIfAny(owner_.FirmwareNode(), blockSize);
        if (code == CMD_OK && !Stopped())
            code = DownloadChildren(owner_.StartLogoGroup(), blockSize);
        if (code == CMD_OK && !Stopped())
            code = DownloadNodeIfAny(owner_.ConfigFileNode(), blockSize);
        if (code == CMD_OK && !Stopped())
            code = DownloadNodeIfAny(owner_.PukNode(), blockSize);
        if (code == CMD_OK && !Stopped())
            code = DownloadChildren(owner_.UserSpaceNode(), blockSize);
        return code;
    }

    void DownloadFiles()
    {
        // The handshake's block size wins; the link kind's default is used only when it reported
        // 0.
        uint32_t blockSize = blockSize_ ? blockSize_ : (IsTcp() ? kTcpBlockSize : kSerialBlockSize);
        // Stored without being posted, so that Finish can word a failure that has no text of its
        // own with this step's name.
        progress_ = PROGRESS_MSG{Text(StringId::S_DOWNLOAD_FILE), 100, 0};
        result_ = WalkTaskTree(blockSize);
        // Only negative codes get the terminal's last error here. A positive code is left to
        // Finish, which words it as a tool error.
        if (result_ < 0)
            job_.errorText = StrPrintf("%s, %s", Text(StringId::S_DOWNLOAD_FILE_FAILED),
                                       LastTerminalError().c_str());
    }

    void DownloadVsim()
    {
        Post(Text(StringId::S_SET_TERMINAL));
        S_SET_TERMINAL request;
        request.downVsim = true;
        request.orderId = job_.orderId;
        request.link = &job_.link;
        if (owner_.SetTerminal(request))
            return;
        job_.errorText = Text(StringId::S_SET_TERMINAL_FAILED);
        Post(job_.errorText);
        if (!request.error.empty())
            job_.errorText += " [" + request.error + "]";
        result_ = CMD_FAILED;
    }

    void DatabaseAndLog()
    {
        // One step covers both options. The database text wins when both are wanted, and a single
        // WriteAppLog call carries the whole job record.
        Post(Text(job_.syncDatabase ? StringId::S_SYNCHRONIZE_DB : StringId::S_WRITE_APP_LOG));
        S_SET_APP_LOG request;
        request.job = &job_;
        if (owner_.WriteAppLog(request))
            return;
        Post(Text(job_.syncDatabase ? StringId::S_SYNCHRONIZE_DB_FAILED : StringId::S_WRITE_APP_LOG_FAILED));
        job_.errorText = request.errorText;
        result_ = CMD_FAILED;
    }

    void FlowNumber()
    {
        Post(Text(StringId::S_SET_FLOW_NUM));
        int32_t code = owner_.WriteFlowNumber(job_);
        if (code != CMD_OK) {
            Post(Text(StringId::S_SET_FLOW_NUM_FAILED));
            result_ = code;
        }
    }

    void BatteryId()
    {
        Post(Text(StringId::S_SET_BATTERY_ID));
        int32_t code = owner_.WriteBatteryId(job_);
        if (code != CMD_OK) {
            Post(Text(StringId::S_SET_BATTERY_ID_FAILED));
            result_ = code;
        }
    }

    // Ends the conversation on success (also after a stop between steps) and words a failure
    // that no step has described.
    void Finish()
    {
        EnableTerminalErrorText(false);
        if (result_ == CMD_OK)
            CmdEndConversation(&job_.link, static_cast<uint8_t>(job_.finishAction));
        // A failure that no step has worded takes the last progress text. For example, a
        // flow-number write failing with -5 gives "<flow-number failure text>, <terminal error
        // text>[-5]"; a positive code names the tool instead.
        if (result_ != CMD_OK && job_.errorText.empty()) {
            StringId who = result_ < 0 ? StringId::S_POS_RETURN_ERROR : StringId::S_DOWN_TOOL_RETURN_ERROR;
            job_.errorText = StrPrintf("%s, %s[%d]", progress_.text.c_str(), Text(who), result_);
        }
        EnableTerminalErrorText(true);
    }

    THREAD_PARAM& job_;
    DownloadJobOwner& owner_;
    int32_t result_ = CMD_OK;
    uint32_t blockSize_ = 0;
    uint8_t compressionAllowed_ = 1;
    int32_t timeZoneBias_ = 0;
    PROGRESS_MSG progress_;
    std::optional<std::string> waitReason_;   // none until the first report
};

} // namespace

int32_t RunDownloadJob(THREAD_PARAM* job)
{
    DownloadJobRunner runner(*job);
    int32_t result = runner.Run();
    // Cleared only after Run has returned, so running still reads 1 while JobEnded runs.
    job->running = 0;
    return result;
}

bool StartDownloadJob(THREAD_PARAM* job)
{
    // The flags are reset before the thread starts, so a record started again carries no old stop,
    // error text or suppressed report.
    job->running = 1;
    job->stop = 0;
    job->errorText.clear();
    job->reportResult = 1;
    // 0 stands for the link's own rate; ConfirmBaudRate later compares the result with 115200.
    if (job->configuredBaud == 0)
        job->configuredBaud = job->link.baud;
    try {
        // std::thread throws std::system_error when no thread can be created, and the record is
        // then marked not running with the creation-failure text. The lambda keeps only the
        // pointer, so the record must outlive the thread.
        job->thread = std::thread([job] { RunDownloadJob(job); });
    } catch (const std::system_error&) {
        job->errorText = LoadStr(StringId::S_CREATE_THREAD_FAILED);
        job->running = 0;
        return false;
    }
    return true;
}

void StopDownloadJob(THREAD_PARAM* job, bool reportResult)
{
    // Only sets flags. The runner notices the stop between steps, in retry pauses and in the
    // commands that take the flag, and the thread still has to be joined with WaitDownloadJob.
    job->stop = 1;
    job->reportResult = reportResult ? 1 : 0;
}

void WaitDownloadJob(THREAD_PARAM* job)
{
    // A record whose thread never started, or was already joined, is left alone.
    if (job->thread.joinable())
        job->thread.join();
}
