/*
 * Runs the remote tamper authorisation. The terminal's identification code or upload data is
 * wrapped in a POS element and sent as command "0008" through the authority, with the card mutex
 * held. The serial number, identification code and unlock code are read from the answer. Success
 * and failure are both reported to the maintenance owner's status.
 */
#include "auth/remotetamper.h"

#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <mutex>

namespace {

using enum StringId;

constexpr const char* kTamperCommand = "0008";

}  // namespace

bool RemoteTamperAuth(IdentityAuthority& authority, MaintenanceOwner& owner, PEDUnlockRemoteAuth& request)
{
    request.error.clear();
    std::string extraXml;
    // useIdCode picks which field is sent. If that field is empty, nothing is sent and the
    // bad-data text becomes the error.
    if (request.useIdCode && !request.idCode.empty())
        extraXml = XmlElement("", "POS", XmlElement("", "ID_CODE", request.idCode));
    else if (!request.useIdCode && !request.uploadData.empty())
        extraXml = XmlElement("", "POS", XmlElement("", "UPLOAD_DATA", request.uploadData));
    else
        request.error = LoadStr(S_TAMPER_BAD_DATA);

    bool ok = false;
    if (request.error.empty()) {
        // The lock is held only around the request. It is released before the status is reported
        // on either path.
        std::lock_guard cardLock(authority.CardMutex());
        std::string answer;
        ok = authority.OnlineRequestV2(kTamperCommand, extraXml, answer, request.error);
        if (ok) {
            const std::string pos = XmlGetValue(answer, "POS");
            request.sn = XmlGetValue(pos, "SN");
            request.idCode = XmlGetValue(pos, "ID_CODE");
            // The unlock code comes from the SET element, not from POS.
            request.unlockCode = XmlGetValue(XmlGetValue(answer, "SET"), "UNLOCK_CODE");
            request.error.clear();
            owner.MaintenanceStatus(StrPrintf("%s, SN[%s]", LoadStr(S_TAMPER_AUTH_OK), request.sn.c_str()));
            return true;
        }
    }
    // This gives a failure that left no text of its own a general message, so the status line
    // never ends in an empty reason.
    if (request.error.empty())
        request.error = LoadStr(S_TAMPER_AUTH_FAILED);
    owner.MaintenanceStatus(StrPrintf("%s %s", LoadStr(S_TAMPER_OP_FAILED), request.error.c_str()));
    return false;
}
