/*
 * Runs one port's loop on its own thread. Run opens the port through EnsureOpen, drives the framed
 * switch with SwitchStep until textMode_ is set, then reads packages with reader_ and dispatches
 * each to Handle. lastKey_ carries the last package's key into the next SwitchStep: handshake
 * sent, "PCBA_F0" read, switch frame sent, "PCBA_C1" set, end frame sent, text mode. Every status
 * goes to the owner through Show with the current processNo_. Each loop and pause checks stop_, so
 * RequestStop ends the thread at the next check.
 */
#include "pcba/pcbaworker.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "link/serialport.h"
#include "mes/mescheck.h"

#include <chrono>
#include <memory>

namespace {

constexpr uint32_t kPcbaBaud = 115200;
constexpr uint8_t kCmdHandshake = 0xF0;
constexpr uint8_t kCmdSwitchPcba = 0xC1;
constexpr uint8_t kCmdEndConversation = 0xFA;
constexpr int kOpenRetryMs = 490;
constexpr int kSwitchRetryMs = 1000;
constexpr uint32_t kSwitchAnswerMs = 1000;
constexpr uint32_t kSwitchAnswerCapacity = 255;
constexpr int kPauseAfterWriteMs = 100;

}  // namespace

PcbaWorker::PcbaWorker(PCBA_WORKER_PARAM param, PcbaWorkerOwner& owner)
    : param_(std::move(param)), owner_(owner)
{
    // The link is only prepared here; the port is opened later on the worker's thread by
    // EnsureOpen.
    LinkInitSerialByName(&link_, param_.port.c_str(), kPcbaBaud);
}

PcbaWorker::~PcbaWorker()
{
    RequestStop();
    Join();
}

void PcbaWorker::Start()
{
    // stop_ is cleared before the thread exists, so a RequestStop made after Start is never
    // overwritten.
    stop_ = 0;
    thread_ = std::thread([this] { Run(); });
}

void PcbaWorker::Join()
{
    // The joinable check lets Join be called twice (by Stop, then by the destructor) or without
    // Start.
    if (thread_.joinable())
        thread_.join();
}

void PcbaWorker::Pause(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The pause sleeps in 10 ms slices, so Pause(490) is about 49 slices and a stop cuts it short
    // within about 10 ms.
    while (!stop_.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void PcbaWorker::Show(PcbaColour colour, const std::string& status, const std::string& description)
{
    PCBA_THREAD_MSG_PARAM message;
    message.colour = colour;
    message.status = status;
    message.processNo = processNo_;
    message.description = description;
    owner_.workerStatus(param_.port, message);
}

void PcbaWorker::Run()
{
    owner_.workerStarted(param_.port);
    while (!stop_.load()) {
        // A failed open has already paused, so this retries about every 490 ms.
        if (!EnsureOpen())
            continue;
        // SwitchStep returns false both after showing a failure and after setting lastKey_ itself;
        // either way the loop returns to it without reading.
        if (!textMode_ && !SwitchStep())
            continue;
        PCBA_PACKAGE package;
        std::string error;
        const PcbaReadResult result = reader_.Read(link_, package, error, stop_);
        if (result != PcbaReadResult::Package) {
            // A port that fails to read has gone away or broken: open it afresh.
            if (result == PcbaReadResult::ReadError)
                LinkClose(&link_);
            Pause(10);
            continue;
        }
        Handle(package);
    }
    LinkClose(&link_);
    owner_.workerEnded(param_.port);
}

bool PcbaWorker::EnsureOpen()
{
    using enum StringId;
    if (link_.handle >= 0)
        return true;
    if (LinkOpen(&link_) < 0) {
        // The handle is reset to -1 so the next pass tries to open again.
        link_.handle = -1;
        Show(PcbaColour::Red, LoadStr(S_COM_OPEN_FAILED), "");
        Pause(kOpenRetryMs);
        return false;
    }
    // A fresh opening drops the mode, last key and buffered bytes from any earlier opening and
    // starts again from the framed phase.
    textMode_ = false;
    lastKey_.clear();
    reader_.Clear();
    Show(PcbaColour::Window, LoadStr(S_WAIT_POS_CMD), "");
    return true;
}

// Returns true when the worker should go on to read the board's next package.
bool PcbaWorker::SwitchStep()
{
    using enum StringId;
    const char* failure = nullptr;
    // The board has answered the handshake, so the switch frame goes out next. On success,
    // lastKey_ is set to "PCBA_C1" and false is returned, so the next pass sends 0xFA without
    // reading.
    if (lastKey_ == "PCBA_F0") {
        if (SwitchToPcbaMode()) {
            lastKey_ = "PCBA_C1";
            return false;
        }
        failure = LoadStr(S_PCBA_SWITCH_FAILED_NOT_SPT_CMD);
    } else if (lastKey_ == "PCBA_C1") {
        // Once the end frame is sent, text mode begins and the loop reads the board's first text
        // line.
        if (LinkSendFrame(&link_, &kCmdEndConversation, 1) == LINK_OK) {
            textMode_ = true;
            return true;
        }
        failure = LoadStr(S_WIRTE_COM_FAILE);
    } else {
        // With no usable answer yet (an empty or any other key), the buffers are purged and the
        // sequence is reset, so the answer to the new handshake is not mixed with older bytes.
        SerialPurgeRx(link_.handle);
        SerialPurgeTx(link_.handle);
        reader_.Clear();
        LinkResetSequence(&link_);
        if (LinkSendFrame(&link_, &kCmdHandshake, 1) == LINK_OK)
            return true;
        failure = LoadStr(S_WIRTE_COM_FAILE);
    }
    // Every failure clears lastKey_ and restarts from the handshake after a one-second pause.
    Show(PcbaColour::Red, "switch", failure);
    Pause(kSwitchRetryMs);
    lastKey_.clear();
    return false;
}

bool PcbaWorker::SwitchToPcbaMode()
{
    if (LinkSendFrame(&link_, &kCmdSwitchPcba, 1) != LINK_OK)
        return false;
    uint8_t answer[kSwitchAnswerCapacity];
    // length starts at the buffer size and is read back below as the answer's length.
    uint32_t length = sizeof answer;
    if (LinkReceiveFrame(&link_, answer, &length, kSwitchAnswerMs) != LINK_OK)
        return false;
    // The answer is accepted only if it starts with 0xC1 followed by a zero byte; anything shorter
    // fails.
    return length >= 2 && answer[0] == kCmdSwitchPcba && answer[1] == 0x00;
}

void PcbaWorker::Handle(const PCBA_PACKAGE& package)
{
    using enum StringId;
    // Every package, framed or text, sets lastKey_, which SwitchStep reads on its next pass.
    lastKey_ = package.key;
    if (IsPcbaFrameKey(package.key)) {
        if (package.negativeSequence) {
            link_.sequence = static_cast<int32_t>(*package.negativeSequence);
            LinkSendFrame(&link_, &kCmdEndConversation, 1);
        }
        // Framed answers with a payload are shown only before text mode; in text mode they pass
        // silently.
        if (!textMode_ && !package.value.empty()) {
            Show(PcbaColour::Red, package.key, package.value);
            Pause(kPauseAfterWriteMs);
        }
        return;
    }
    switch (ClassifyPcbaKey(package.key)) {
    case PcbaKey::Handshake:
        // A "handshake" line enters text mode directly, so a board already in text mode skips the
        // framed switch. The process number is cleared for the new board.
        textMode_ = true;
        processNo_.clear();
        Reply(package.key, "OK");
        break;
    case PcbaKey::Prompt:
        Show(PcbaColour::Window, package.key, package.value);
        break;
    case PcbaKey::Question: {
        const PcbaAnswer answer = Ask(package.value);
        // A question cut short by stopping carries no verdict of the operator's.
        if (!stop_.load())
            Reply(package.key, PcbaAnswerText(answer));
        break;
    }
    case PcbaKey::Language:
        Reply(package.key, PcbaLanguageReply(param_.language));
        break;
    case PcbaKey::ProdNum:
        // Later statuses, questions and results carry this process number.
        processNo_ = package.value;
        Reply(package.key, PcbaProdNumReply(package.value));
        break;
    case PcbaKey::Req:
        Reply(package.key, param_.itemsText);
        break;
    case PcbaKey::Success:
        ReportSuccess(package.value);
        break;
    case PcbaKey::Fail:
        Show(PcbaColour::Yellow, LoadStr(S_RESULT), package.value);
        // A "fail" line reports the board as not passed, with the board's text and no MES error.
        owner_.workerResult(param_.port, {false, processNo_, package.value, ""});
        break;
    case PcbaKey::Unknown:
        Show(PcbaColour::Red, "Unrecognized commands", package.key + ":" + package.value);
        break;
    }
}

void PcbaWorker::Reply(const std::string& key, const std::string& value)
{
    Show(PcbaColour::Window, key, value);
    const std::string line = PcbaLine(key, value);
    // Text replies are written raw through link_.send rather than as frames.
    const uint8_t code = link_.send(link_.handle, reinterpret_cast<const uint8_t*>(line.data()),
                                    static_cast<uint32_t>(line.size()));
    if (code != LINK_OK) {
        Show(PcbaColour::Red, key, StrPrintf("WritePackage(%s) error", key.c_str()));
        return;
    }
    // The pause follows only a successful write.
    Pause(kPauseAfterWriteMs);
}

PcbaAnswer PcbaWorker::Ask(const std::string& text)
{
    PcbaQuestionGate& gate = PcbaQuestionGate::Shared();
    // If stop is raised while waiting for the gate, the answer is Error, and Handle then sends no
    // reply because stop_ is set.
    if (!gate.Take(stop_))
        return PcbaAnswer::Error;
    // The owner may keep the callback beyond its answer; it then releases nothing twice.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The gate is captured by reference because it is a process-wide static. The flag is held by
    // shared_ptr, so a callback the owner keeps stays valid after Ask returns.
    auto release = [&gate, released] {
        if (!released->exchange(true))
            gate.Release();
    };
    const PCBA_QUESTION question =
        MakePcbaQuestion(PcbaPortLabel(link_), processNo_, text, param_.language);
    const PcbaAnswer answer = owner_.askOperator(param_.port, question, release);
    // Releasing again after the answer covers an owner that never called opened; the exchange
    // makes sure only the first call releases.
    release();
    return answer;
}

void PcbaWorker::ReportSuccess(const std::string& value)
{
    using enum StringId;
    // Without a client, a success is reported as passed straight away.
    if (param_.mes) {
        Show(PcbaColour::Window, "Write DB", LoadStr(S_WRITE_DB_INFO));
        const std::string error = param_.mes->UploadPCBA(processNo_, param_.itemsText);
        if (!error.empty()) {
            Show(PcbaColour::Red, "Write DB", error);
            // A rejected MES upload makes the board count as not passed, with the MES error
            // attached.
            owner_.workerResult(param_.port, {false, processNo_, value, error});
            return;
        }
    }
    Show(PcbaColour::Lime, LoadStr(S_RESULT), value);
    owner_.workerResult(param_.port, {true, processNo_, value, ""});
}
