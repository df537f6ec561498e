/*
 * Runs one complete identity write against a terminal, on the caller's thread or on the job's own
 * thread. RunIdentityJob connects and handshakes, then runs the clock, battery-identifier,
 * identity-write and application-key steps in that order. A failing step ends the chain and leaves
 * its reason in resultText. The link is closed in all cases. Counters advance only after full
 * success, while the magnetic-head warning is checked after every attempt.
 */
#include "identity/identityjob.h"

#include "appdata/appkeyforone.h"
#include "appdata/appkeylog.h"

#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/handshake.h"
#include "commands/infocommands.h"
#include "commands/textcommands.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "identity/identitycsvlog.h"
#include "identity/identitysettings.h"
#include "identity/identitywrite.h"
#include "identity/sidelists.h"

#include <system_error>

namespace {

constexpr uint32_t kBatteryIdTimeoutMs = 3000;
const std::string kRule(147, '-');

const char* Text(StringId id)
{
    return LoadStr(id);
}

std::string TimeOfDay(const std::tm& t)
{
    return StrPrintf("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

// The bias starts as the local offset and is passed by address to the handshake; the value it
// holds afterwards is the one SetTime sends.
bool Handshake(IDENTITY_JOB& job, int32_t& bias)
{
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    bias = LocalTimeBiasMinutes();
    return CmdHandshake(&job.link, &blockSize, &compression, &bias, &job.stop) == CMD_OK;
}

// The first of the candidate ports whose terminal answers the handshake; the link stays open.
bool FindSerialTerminal(IDENTITY_JOB& job, int32_t& bias)
{
    // The stop flag is read before each port, and a port that fails to open or to answer is closed
    // before the next one is tried.
    for (const std::string& port : job.candidatePorts) {
        if (job.stop.load())
            break;
        LinkInitSerialByName(&job.link, port.c_str(), 115200);
        if (LinkOpen(&job.link) >= 0 && Handshake(job, bias)) {
            job.chosenPort = port;
            return true;
        }
        LinkClose(&job.link);
    }
    return false;
}

bool Connect(IDENTITY_JOB& job, IdentityStatus& status, int32_t& bias)
{
    if (!job.candidatePorts.empty()) {
        if (!FindSerialTerminal(job, bias)) {
            job.resultText = Text(StringId::S_HAND_SHAKE_FAILED);
            return false;
        }
        job.handshakeOk = true;
        return true;
    }
    // Without candidate ports the preset link is opened as it is. Only a TCP link announces its
    // host, and the failure text tells a TCP connect apart from a port open.
    if (job.link.kind == LINK_KIND_TCP)
        status.Status(StrPrintf(Text(StringId::S_CONNECTTING), job.link.host));
    if (LinkOpen(&job.link) < 0) {
        job.resultText = Text(job.link.kind == LINK_KIND_TCP ? StringId::S_CONNECT_TO_POS_FAILED
                                                             : StringId::S_OPEN_PORT_FAILED);
        return false;
    }
    if (!Handshake(job, bias)) {
        job.resultText = Text(StringId::S_HAND_SHAKE_FAILED);
        return false;
    }
    job.handshakeOk = true;
    return true;
}

bool SetTime(IDENTITY_JOB& job, IdentityStatus& status, int32_t bias)
{
    std::tm now = LocalNow();
    std::tm terminal = ShiftedNow(bias);
    bool ok = CmdSetClock(&job.link, bias, &job.stop) == CMD_OK;
    status.Log(StrPrintf(Text(StringId::S_SET_TIME_LOG_FMT), now.tm_hour, now.tm_min, now.tm_sec,
                         terminal.tm_year + 1900, terminal.tm_mon + 1, terminal.tm_mday, terminal.tm_hour,
                         terminal.tm_min, terminal.tm_sec) +
               " " + Text(ok ? StringId::S_SUCCESS : StringId::S_FAILED));
    if (!ok)
        job.resultText = Text(StringId::S_SET_TIME_FAILED);
    return ok;
}

bool WriteBatteryId(IDENTITY_JOB& job)
{
    const std::string& sn = job.request.batterySn;
    // This step is skipped, counting as success, when the option is off or there is no battery SN.
    // Only the first character is sent, so "B1234" sends "B".
    if (!job.batteryId || sn.empty())
        return true;
    if (CmdSetBatteryId(&job.link, XmlElement("", "battery_id", sn.substr(0, 1)), kBatteryIdTimeoutMs) == CMD_OK)
        return true;
    job.resultText = std::string(Text(StringId::S_DOWNLOAD_BATTERY_CONFIG)) + Text(StringId::S_FAILED);
    return false;
}

bool WriteIdentity(IDENTITY_JOB& job, IdentityAuthority* authority, IdentityStatus& status)
{
    // The write reaches the terminal through the job's open link; any error detail from the write
    // follows the failure text after a blank line.
    job.request.link = &job.link;
    if (WriteTerminalIdentity(job.request, authority, status))
        return true;
    job.resultText = std::string(Text(StringId::S_DOWNLOAD_PARAM)) + Text(StringId::S_FAILED);
    if (!job.request.error.empty())
        job.resultText += "\n\n" + job.request.error;
    return false;
}

// The single-terminal key exchange reaches the online server through the card's authority.
class AuthorityKeyServer : public AppKeyForOneHost {
public:
    AuthorityKeyServer(IdentityAuthority* authority, IdentityStatus& status)
        : authority_(authority), status_(status)
    {
    }

    // Without an authority the request fails and body stays as it was. A granted answer or a
    // non-empty refusal replaces body; an empty refusal leaves it unchanged.
    int ServerRequest(std::string& body, const std::string& operation) override
    {
        if (!authority_)
            return 0;
        std::string answer, error;
        const bool granted = authority_->OnlineRequestV2(operation, body, answer, error);
        // A refusal's answer carries the code and message the result text shows.
        if (granted || !answer.empty())
            body = answer;
        return granted ? 1 : 0;
    }
    void ShowStatus(const std::string& text) override { status_.Status(text); }

private:
    IdentityAuthority* authority_;
    IdentityStatus& status_;
};

// With an APPID chosen, the terminal gets its application key on the same link; the result
// goes to the operator's log, and a failure fails the attempt.
bool DownloadAppKey(IDENTITY_JOB& job, IdentityAuthority* authority, IdentityStatus& status)
{
    if (job.appId.empty())
        return true;
    AuthorityKeyServer server(authority, status);
    std::string result;
    const bool ok = DownloadAppKeyForOne(&job.link, job.appId, server, AppKeyLogLock(), result);
    // The result is logged with the time of day on success and failure alike.
    status.Log("[" + TimeOfDay(LocalNow()) + "] " + result);
    if (!ok)
        job.resultText = result;
    return ok;
}

void AdvanceCounters(IDENTITY_JOB& job)
{
    // Each counter moves on only when its advance flag is set and a value was written. A limit
    // problem reported by ImeiLimit is passed on as a message before the step.
    if (job.advanceBmac && !job.request.bluetoothMac.empty()) {
        COUNTER_STEP step = AdvanceBluetoothMac(job.request.bluetoothMac);
        job.nextBluetoothMac = step.next;
        if (!step.message.empty())
            job.messages.push_back(step.message);
    }
    if (job.advanceImei && !job.request.imei.empty()) {
        std::string invalid;
        std::string limit = ImeiLimit(invalid);
        if (!invalid.empty())
            job.messages.push_back(invalid);
        COUNTER_STEP step = AdvanceImei(job.request.imei, limit);
        job.nextImei = step.next;
        if (!step.message.empty())
            job.messages.push_back(step.message);
    }
}

void WarnFaultyMagneticHead(IDENTITY_JOB& job)
{
    const std::string& info = job.request.info;
    std::string msr = ConfigValue(reinterpret_cast<const uint8_t*>(info.data()), static_cast<uint32_t>(info.size()), "MSRSN");
    // Runs after every attempt, not only after successful ones; an empty information block or an
    // "N/A" MSRSN gives no warning.
    if (!info.empty() && msr != "N/A" && IsMsrException(msr))
        job.messages.push_back(StrPrintf(Text(StringId::S_MSR_IN_EXCEPTION_LIST), msr.c_str()));
}

} // namespace

std::string IdentityLogLine(const S_SET_TERMINAL& r, bool success)
{
    return StrPrintf("[%s] Type:%-15s SN:%-30s MAC1:%-17s  MAC2:%-17s  BMAC:%-17s  CID:%-5s  BatterySN:%-18s",
                     TimeOfDay(LocalNow()).c_str(), r.model.c_str(), r.serial.c_str(), r.mac1.c_str(),
                     r.mac2.c_str(), r.bluetoothMac.c_str(), r.cid.c_str(), r.batterySn.c_str()) +
           Text(success ? StringId::S_SUCCESS : StringId::S_FAILED);
}

bool RunIdentityJob(IDENTITY_JOB& job, IdentityAuthority* authority, IdentityStatus& status)
{
    job.success = false;
    job.handshakeOk = false;
    job.resultText.clear();
    int32_t bias = 0;
    if (Connect(job, status, bias)) {
        status.Log("\r\n" + kRule);
        // The clock is set only when asked. A failure there or in the battery identifier skips the
        // identity write and its log line.
        bool ok = (!job.setTime || SetTime(job, status, bias)) && WriteBatteryId(job);
        if (ok) {
            ok = WriteIdentity(job, authority, status);
            status.Log(IdentityLogLine(job.request, ok));
            ok = ok && DownloadAppKey(job, authority, status);
        }
        status.Log(kRule + "\r\n");
        // The CSV row needs every step to have passed, including the key download; failing to
        // write it is logged but does not fail the job.
        if (ok) {
            job.csvPath = IdentityCsvPath(job.request, LocalNow());
            if (!WriteIdentityCsvRow(job.request, LocalNow()))
                status.Log(Text(StringId::S_WRITE_APP_LOG_FAILED));
        }
        CmdEndConversation(&job.link, static_cast<uint8_t>(job.request.finishAction));
        job.success = ok;
    }
    LinkClose(&job.link);
    if (job.success)
        AdvanceCounters(job);
    else if (job.resultText.empty())
        job.resultText = Text(StringId::S_FAILED);
    WarnFaultyMagneticHead(job);
    return job.success;
}

bool StartIdentityJob(IDENTITY_JOB& job, IdentityAuthority* authority, IdentityJobOwner& owner)
{
    try {
        // The thread holds references to job and owner, so both must outlive it; JobEnded runs on
        // that thread after RunIdentityJob returns. std::thread throws std::system_error when no
        // thread can be started.
        job.thread = std::thread([&job, authority, &owner] {
            RunIdentityJob(job, authority, owner);
            owner.JobEnded(job);
        });
    } catch (const std::system_error&) {
        job.resultText = Text(StringId::S_CREATE_THREAD_FAILED);
        return false;
    }
    return true;
}

void WaitIdentityJob(IDENTITY_JOB& job)
{
    // The joinable check makes a second wait, or a wait on a job never started, do nothing.
    if (job.thread.joinable())
        job.thread.join();
}
