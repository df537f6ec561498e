/*
 * Runs one card-authorised maintenance operation end to end. It connects and handshakes, then
 * picks the card generation from the card kind. The card or the server gives the authorisation,
 * which is sent to the terminal, and the CUP key may follow. RUN bundles the operation, link,
 * authority, owner and the caller's result, so each step writes its failure straight into
 * result.reason. The card lock covers the authorisation and terminal steps and is released before
 * the CUP-key write, which locks the card itself.
 */
#include "auth/maintenance.h"

#include "commands/handshake.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "commands/textcommands.h"
#include "auth/cardinfo.h"
#include "auth/cardmaintenance.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "identity/identitywrite.h"
#include "link/commlink.h"

#include <cstring>
#include <mutex>

namespace {

using enum StringId;

// The capacity and short timeout feed the second-generation security query; the signed command
// then gets 9000 ms for every operation, unlike the first generation's per-operation timeout.
constexpr uint32_t kSecurityQueryCapacity = 2048;
constexpr uint32_t kSecurityQueryTimeoutMs = 3000;
constexpr uint32_t kSignedCommandTimeoutMs = 9000;

// Each entry's index is both the lookup key and the index handed to the card's maintenance
// command. The lookups return pointers into this static table, so those pointers stay valid. Only
// PED unlock has a longer first-generation timeout, 20000 ms against 9000.
constexpr MAINTENANCE_OPERATION kOperations[] = {
    {1, "ped-unlock", S_MAINT_PED_UNLOCK, S_MAINT_PED_UNLOCK_OK, S_MAINT_PED_UNLOCK_FAILED, "0002", 20000,
     kRightPedUnlock},
    {2, "clear-password", S_MAINT_CLEAR_PSW, S_MAINT_CLEAR_PSW_OK, S_MAINT_CLEAR_PSW_FAILED, "0001", 9000,
     kRightPasswordClear},
    {3, "clear-capk", S_MAINT_CLEAR_CAPK, S_MAINT_CLEAR_CAPK_OK, S_MAINT_CLEAR_CAPK_FAILED, "0003", 9000,
     kRightCapkClear},
    {4, "format", S_MAINT_FORMAT, S_MAINT_FORMAT_OK, S_MAINT_FORMAT_FAILED, "0006", 9000, kRightSystemFormat},
};

// The reason of a failed terminal command: the terminal's own words when it answered a status.
std::string TerminalReason(int32_t result)
{
    // A result of -9 is reported as missing access rights without looking at the terminal's error
    // text; other failures use that text or, when it is empty, the generic communication error.
    if (result == -9)
        return LoadStr(S_NO_ACCESS_RIGHTS);
    const std::string text = LastTerminalError();
    return text.empty() ? std::string(LoadStr(S_COMM_ERROR)) : text;
}

class StatusForIdentity : public IdentityStatus {
public:
    explicit StatusForIdentity(MaintenanceOwner& owner) : owner_(owner) {}
    void Status(const std::string& text) override { owner_.MaintenanceStatus(text); }
    // Log lines from the identity write are dropped; only status lines reach the owner.
    void Log(const std::string&) override {}

private:
    MaintenanceOwner& owner_;
};

// Holds references only; result is the caller's MAINTENANCE_RESULT, filled in place by every step.
struct RUN {
    const MAINTENANCE_OPERATION& op;
    COMM_LINK& link;
    MaintenanceAuthority& authority;
    MaintenanceOwner& owner;
    MAINTENANCE_RESULT& result;
};

bool FirstGenerationSteps(RUN& run)
{
    // The server check comes first, so an unapproved card stops the run before the terminal is
    // asked anything.
    if (!run.authority.OnlineCheckV1(run.result.reason))
        return false;
    run.owner.MaintenanceStatus(LoadStr(S_QUERING_POS_INFO));
    MACHINE_INFO info;
    int32_t rc = CmdReadMachineInfoRetry(&run.link, info);
    if (rc != 0) {
        run.result.reason = TerminalReason(rc);
        return false;
    }
    // Fetched before CardMaintenanceCommand, which builds the terminal's command from this random
    // number.
    uint8_t random[8] = {};
    rc = CmdGetRandom(&run.link, random);
    if (rc != 0) {
        run.result.reason = TerminalReason(rc);
        return false;
    }
    run.owner.MaintenanceStatus(LoadStr(S_MAINT_CARD_COMMAND));
    std::vector<uint8_t> command;
    // The serial number is cut to kMaintenanceIdTextMax characters; a shorter serial is taken
    // whole.
    const std::string idText = info.serialNumber.substr(0, kMaintenanceIdTextMax);
    if (!run.authority.CardMaintenanceCommand(static_cast<uint8_t>(run.op.index), random, idText, command,
                                              run.result.reason))
        return false;
    run.owner.MaintenanceStatus(LoadStr(run.op.name));
    rc = CmdMaintenanceBlock(&run.link, command.data(), static_cast<uint32_t>(command.size()),
                             run.op.v1TimeoutMs);
    if (rc != 0) {
        run.result.reason = TerminalReason(rc);
        return false;
    }
    return true;
}

bool SecondGenerationSteps(RUN& run)
{
    run.owner.MaintenanceStatus(LoadStr(S_QUERING_POS_INFO));
    ONLINE_AUTH_OPTIONS query;
    query.option4 = true;   // flag bytes 0, 0, 1, 0, 0
    std::string posText;
    // A failed query does not stop the run: posText is emptied and the request goes to the server
    // with no extra XML.
    if (CmdOnlineAuthData(&run.link, query, posText, kSecurityQueryCapacity, kSecurityQueryTimeoutMs) != 0)
        posText.clear();
    // The terminal's text is the request's extra XML exactly as the terminal sent it.
    std::string answer;
    if (!run.authority.OnlineRequestV2(run.op.serverCommand, posText, answer, run.result.reason))
        return false;
    run.owner.MaintenanceStatus(std::string(LoadStr(S_DOWNLOAD_PARAM)) + ".....");
    // Only the exact value "Y" asks for the CUP key; the download itself happens later, after the
    // card lock is released.
    run.result.cupKeyAsked = XmlGetValue(answer, "DOWN_CUP") == "Y";
    // The terminal receives the operation's server command with the POS and SIG values taken from
    // the server's answer.
    const int32_t rc = CmdOnlineMaintenance(&run.link, run.op.serverCommand, XmlGetValue(answer, "POS"),
                                            XmlGetValue(answer, "SIG"), kSignedCommandTimeoutMs);
    if (rc != 0) {
        run.result.reason = TerminalReason(rc);
        return false;
    }
    return true;
}

// The CUP key through the identity write step: every field empty but the CUP-key flag.
void DownloadCupKey(RUN& run, std::string& note)
{
    run.owner.MaintenanceStatus(LoadStr(S_MAINT_CUP_KEY));
    struct S_SET_TERMINAL request;
    request.link = &run.link;
    request.cupKey = true;
    request.verify = false;
    StatusForIdentity status(run.owner);
    // A failure here does not change result.ok; it only builds the note that RunMaintenance
    // appends to the success text.
    run.result.cupKeyOk = WriteTerminalIdentity(request, &run.authority, status);
    if (run.result.cupKeyOk)
        return;
    note = std::string("\n") + LoadStr(S_MAINT_CUP_KEY_FAILED);
    if (!request.error.empty())
        note += std::string(" ") + LoadStr(S_MAINT_REASON) + request.error;
}

bool Handshake(COMM_LINK& link, const StopFlag* stop)
{
    // The handshake's block size, compression and bias are discarded; only a zero return counts.
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = 0;
    return CmdHandshake(&link, &blockSize, &compression, &bias, stop) == 0;
}

// The automatic port: the first candidate whose terminal answers the handshake.
bool FindTerminalPort(const MAINTENANCE_TARGET& target, COMM_LINK& link, const StopFlag* stop,
                      MAINTENANCE_RESULT& result)
{
    for (const std::string& port : target.candidatePorts) {
        // stop is checked before each port, so a port already being tried is finished first.
        if (stop && stop->load())
            break;
        LinkInitSerialByName(&link, port.c_str(), target.baud);
        if (LinkOpen(&link) >= 0 && Handshake(link, stop)) {
            result.chosenPort = port;
            return true;
        }
        // The link is closed after every failed candidate, including one whose open failed, before
        // the next port is set up.
        LinkClose(&link);
    }
    // Reached when every candidate failed or stop ended the loop; both report a handshake failure.
    result.reason = LoadStr(S_HAND_SHAKE_FAILED);
    return false;
}

// Opens the link to the terminal and handshakes, as the identity write does. False with the
// reason; the link may be open after a failed handshake.
bool ConnectTerminal(const MAINTENANCE_TARGET& target, COMM_LINK& link, MaintenanceOwner& owner,
                     const StopFlag* stop, MAINTENANCE_RESULT& result)
{
    // Candidate ports take precedence: when any are given, network, host and port are ignored.
    if (!target.candidatePorts.empty()) {
        owner.MaintenanceStatus(LoadStr(S_HAND_SHAKE));
        return FindTerminalPort(target, link, stop, result);
    }
    if (target.network) {
        owner.MaintenanceStatus(StrPrintf(LoadStr(S_CONNECTTING), target.host.c_str()));
        LinkInitTcp(&link, target.host.c_str(), target.tcpPort);
    } else {
        LinkInitSerialByName(&link, target.port.c_str(), target.baud);
    }
    if (LinkOpen(&link) < 0) {
        result.reason = LoadStr(target.network ? S_CONNECT_TO_POS_FAILED : S_OPEN_PORT_FAILED);
        return false;
    }
    owner.MaintenanceStatus(LoadStr(S_HAND_SHAKE));
    if (!Handshake(link, stop)) {
        result.reason = LoadStr(S_HAND_SHAKE_FAILED);
        return false;
    }
    return true;
}

// The card's part and the terminal's part of the operation, holding the card lock; then the
// CUP key when the server asked for it (the identity write takes the card lock itself).
void AuthoriseAndSend(RUN& run, std::string& cupNote)
{
    {
        std::lock_guard cardLock(run.authority.CardMutex());
        // Kind 1 takes the first-generation path, and kinds 2 and 3 the second. Any other kind
        // fails with the no-card text and leaves result.ok false.
        const int kind = run.authority.CardKind();
        if (kind == 1)
            run.result.ok = FirstGenerationSteps(run);
        else if (kind == 2 || kind == 3)
            run.result.ok = SecondGenerationSteps(run);
        else
            run.result.reason = LoadStr(S_CARD_NO_CARD);
        // A use is taken from the card only after a successful operation, still under the lock.
        if (run.result.ok)
            run.authority.CardUsed();
    }
    // Runs outside the lock scope above, because the identity write locks the card on its own.
    if (run.result.ok && run.result.cupKeyAsked)
        DownloadCupKey(run, cupNote);
}

}  // namespace

const MAINTENANCE_OPERATION* FindMaintenanceOperation(int index)
{
    for (const MAINTENANCE_OPERATION& op : kOperations)
        if (op.index == index)
            return &op;
    return nullptr;
}

const MAINTENANCE_OPERATION* FindMaintenanceOperation(const std::string& commandName)
{
    // The name must match exactly, case included; the first match in the table wins.
    for (const MAINTENANCE_OPERATION& op : kOperations)
        if (commandName == op.commandName)
            return &op;
    return nullptr;
}

MAINTENANCE_RESULT RunMaintenance(int index, const MAINTENANCE_TARGET& target, MaintenanceAuthority& authority,
                                  MaintenanceOwner& owner, const StopFlag* stop)
{
    MAINTENANCE_RESULT result;
    const MAINTENANCE_OPERATION* op = FindMaintenanceOperation(index);
    // An unknown index is reported in an error box before any connection is made.
    if (op == nullptr) {
        result.text = LoadStr(S_MAINT_UNSUPPORTED);
        owner.MaintenanceMessage(result.text, true);
        return result;
    }
    COMM_LINK link;
    // Zeroed with handle -1 so the later handle check tells whether the link was ever opened.
    std::memset(&link, 0, sizeof link);
    link.handle = -1;
    std::string cupNote;
    if (ConnectTerminal(target, link, owner, stop, result)) {
        // stop is honoured once more after connecting, before the card is asked.
        if (stop && stop->load()) {
            result.reason = LoadStr(S_STOPED);
        } else {
            RUN run{*op, link, authority, owner, result};
            AuthoriseAndSend(run, cupNote);
        }
    }
    // The conversation is ended whenever the link holds a handle, also after a failed handshake;
    // LinkClose runs on every path.
    if (link.handle >= 0)
        CmdEndConversation(&link, 0);
    LinkClose(&link);
    if (result.ok) {
        result.text = std::string(LoadStr(op->success)) + cupNote;
        if (result.cupKeyOk)
            result.text += std::string("\n") + LoadStr(S_MAINT_CUP_KEY_OK);
        // cupNote is set only when the CUP-key download failed, and then the success is shown as
        // an error box. Example: the operation succeeds, the server asks for the key and the write
        // fails, so the box shows the success line plus the failure note.
        owner.MaintenanceMessage(result.text, !cupNote.empty());
    } else {
        result.text = LoadStr(op->failure);
        if (!result.reason.empty())
            result.text += std::string(" ") + LoadStr(S_MAINT_REASON) + result.reason;
        owner.MaintenanceMessage(result.text, true);
    }
    owner.MaintenanceStatus("");
    return result;
}
