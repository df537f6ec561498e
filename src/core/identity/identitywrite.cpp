/*
 * Performs the identity write with the authorisation card locked and, when asked, its
 * verification. WriteTerminalIdentity picks the flow from the card kind: FirstGenerationWrite lets
 * the card sign a command over terminal random bytes, while SecondGenerationWrite queries the
 * terminal, checks it and the MES, sends the terminal's answer and a SET element from
 * BuildSetContent to the server, and writes the signed answer back. Both fill request outputs
 * (CID, customer name, MACs) that VerifyIdentityWrite then compares; the process-wide authority is
 * kept in an atomic pointer.
 */
#include "identity/identitywrite.h"

#include "commands/commandcore.h"
#include "commands/infocommands.h"
#include "commands/peertext.h"
#include "commands/terminalerror.h"
#include "commands/textcommands.h"
#include "commands/xmltext.h"
#include "common/codepage.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "identity/identityverify.h"
#include "mes/mescheck.h"

#include <atomic>
#include <map>

namespace {

// Capacity of the terminal's security answer, and the time-outs of that query (3 s) and of the
// signed settings write (9 s).
constexpr uint32_t kSecurityAnswerCapacity = 2048;
constexpr uint32_t kSecurityQueryTimeoutMs = 3000;
constexpr uint32_t kSignedSettingsTimeoutMs = 9000;

// Only stored and loaded; it owns nothing.
std::atomic<IdentityAuthority*> g_authority{nullptr};

const char* Text(StringId id)
{
    return LoadStr(id);
}

std::string Failed(StringId step)
{
    return std::string(Text(step)) + Text(StringId::S_FAILED);
}

// The card runs OnlineCheckV1, the terminal supplies 8 random bytes, the card builds the write
// command over them and the encoded fields, and the terminal executes it. A false return without
// request.error leaves the terminal's last error for the caller.
bool FirstGenerationWrite(S_SET_TERMINAL& request, IdentityAuthority& card)
{
    if (!card.OnlineCheckV1(request.error))
        return false;
    // Cleared first so a failure before the card answers leaves no value from an earlier write.
    request.customerName.clear();
    request.cid.clear();
    uint8_t random[8] = {};
    if (CmdGetRandom(request.link, random) != CMD_OK)
        return false;
    // The card signs the bytes the terminal keeps: the texts in the code page.
    IDENTITY_CARD_FIELDS fields;
    fields.setCid = request.setCid;
    const std::pair<const std::string*, std::string*> texts[] = {
        {&request.model, &fields.model},   {&request.custom, &fields.custom},
        {&request.serial, &fields.serial}, {&request.mac1, &fields.mac1},
        {&request.bluetoothMac, &fields.bmac}, {&request.mac2, &fields.mac2}};
    const char* const names[] = {"TYPE", "CUSTOM", "SN", "MAC", "BMAC", "MAC2"};
    // Texts and names pair up by index; the two arrays must keep the same order.
    for (size_t i = 0; i < std::size(texts); ++i)
        if (!EncodeField(names[i], *texts[i].first, *texts[i].second, request.error))
            return false;
    std::vector<uint8_t> command;
    if (!card.CardWriteCommand(random, fields, command, request.error))
        return false;
    // Taken before the terminal write, so they are set even when that write fails.
    request.customerName = card.CardCustomerName();
    request.cid = card.CardCid();
    int32_t code = CmdWriteIdentityBlock(request.link, command.data(), static_cast<uint32_t>(command.size()));
    // -9 from the terminal is reported as missing access rights; other failures keep the
    // terminal's last error.
    if (code == -9)
        request.error = Text(StringId::S_NO_ACCESS_RIGHTS);
    return code == CMD_OK;
}

// The second-generation write, one step after the other; each step sets its text so that a
// failure can name it, and the code of the last terminal command.
class SecondGenerationWrite {
public:
    SecondGenerationWrite(S_SET_TERMINAL& request, IdentityAuthority& card, IdentityStatus& status)
        : r_(request), card_(card), status_(status)
    {
    }

    bool Run()
    {
        // The steps run in order and stop at the first false; later steps rely on pos_, posSn_ and
        // effectiveSn_ filled by earlier ones.
        bool ok = QueryTerminal() && CheckTerminal() && CheckDatabase() && ExchangeAndWrite();
        if (!ok && r_.error.empty())
            r_.error = StepError();
        return ok;
    }

private:
    void Step(StringId text)
    {
        step_ = Text(text);
        status_.Status(step_ + ".....");
    }

    bool Fail(const std::string& error)
    {
        r_.error = error;
        return false;
    }

    std::string StepError() const
    {
        // Without a failing command the step text alone is the error. Negative codes pick
        // S_POS_RETURN_ERROR, others S_DOWN_TOOL_RETURN_ERROR, and the number loses its sign: code
        // -5 gives the step text, that text, then [5].
        if (lastCode_ == CMD_OK)
            return step_;
        StringId who = lastCode_ < 0 ? StringId::S_POS_RETURN_ERROR : StringId::S_DOWN_TOOL_RETURN_ERROR;
        return StrPrintf("%s, %s[%d]", step_.c_str(), Text(who), lastCode_ < 0 ? -lastCode_ : lastCode_);
    }

    bool ImeiNeeded() const { return !r_.barcodeProvider.empty() || !r_.imei.empty(); }
    bool KeysNeeded() const { return cupKey_ || !r_.umsCsn.empty() || r_.downVsim; }

    bool QueryTerminal()
    {
        // Computed here from the requested serial and again in CheckTerminal, where the terminal's
        // serial is used when none is requested.
        cupKey_ = CupKeyForSerial(r_.serial, r_.cupKey);
        Step(StringId::S_QUERING_POS_INFO);
        ONLINE_AUTH_OPTIONS options;
        // IMEI, VSIM, key and public-key data are asked for only when this write needs them.
        options.option1 = ImeiNeeded();
        options.option2 = r_.downVsim;
        options.option3 = false;
        options.option4 = true;
        options.option5 = KeysNeeded();
        options.option6 = r_.syncAuthPubKey;
        // The terminal's XML answer, at most kSecurityAnswerCapacity bytes, lands in pos_ and
        // later goes to the server unchanged.
        lastCode_ = CmdOnlineAuthData(r_.link, options, pos_, kSecurityAnswerCapacity, kSecurityQueryTimeoutMs);
        if (lastCode_ != CMD_OK) {
            step_ += Text(StringId::S_FAILED);
            return false;
        }
        return true;
    }

    bool CheckTerminal()
    {
        posSn_ = XmlGetValue(pos_, "SN");
        // An empty requested serial keeps the terminal's own, which then decides the CUP key and
        // the database check.
        effectiveSn_ = r_.serial.empty() ? posSn_ : r_.serial;
        cupKey_ = CupKeyForSerial(effectiveSn_, cupKey_);
        if (effectiveSn_.empty() && r_.writeDb)
            return Fail(Text(StringId::S_PLS_SET_SN));
        // RAND is required in every case, TRANS_KEY only when keys are to be downloaded.
        if ((KeysNeeded() && XmlGetValue(pos_, "TRANS_KEY").empty()) || XmlGetValue(pos_, "RAND").empty())
            return Fail(Text(StringId::S_NOT_SUPPORT_CUP_UMS));
        if (r_.syncAuthPubKey && XmlGetValue(pos_, "AUTH_PK").empty())
            return Fail(Text(StringId::S_NOT_SUPPORT_CUP_UMS));
        if (ImeiNeeded() && XmlGetValue(pos_, "IMEI").empty())
            return Fail(Text(StringId::S_POS_NO_IMEI));
        // An IMEI write also needs a MAC: the terminal reports one (WMAC, MAC or MAC2) or the
        // request gives or generates one.
        bool noMac = XmlGetValue(pos_, "WMAC").empty() && XmlGetValue(pos_, "MAC").empty() &&
                     XmlGetValue(pos_, "MAC2").empty();
        bool macGiven = !r_.mac1.empty() || !r_.mac2.empty() || !r_.bluetoothMac.empty() || r_.autoMac1 ||
                        r_.autoMac2 || r_.autoBmac;
        if (ImeiNeeded() && noMac && !macGiven)
            return Fail(Text(StringId::S_DATA_INCORRECT));
        // atoi of a missing value gives 0, so an absent DOWN_VSIM also fails.
        if (r_.downVsim && std::atoi(XmlGetValue(pos_, "DOWN_VSIM").c_str()) < 1)
            return Fail(Text(StringId::S_POS_VSIM_DISABLED));
        std::string fid = XmlGetValue(pos_, "FID");
        // This comparison is exact, unlike the case-insensitive read-back check.
        if (!r_.checkFid.empty() && r_.checkFid != fid)
            return Fail(StrPrintf(Text(StringId::S_FID_NOT_EQUAL), fid.c_str()));
        return true;
    }

    bool CheckDatabase()
    {
        if (!r_.writeDb)
            return true;
        Step(StringId::S_CHECKING_DB);
        if (!r_.mes)
            return Fail(Text(StringId::S_SYNCHRONIZE_DB_FAILED));
        std::map<std::string, std::string> values{{"sn", effectiveSn_}, {"posSn", posSn_}};
        // The battery serial is checked only when boardOnly is false.
        if (!r_.batterySn.empty() && !r_.boardOnly)
            values["batterySn"] = r_.batterySn;
        std::string error = r_.mes->DataCheck(values, r_.mesOrderId);
        if (!error.empty())
            return Fail(error);
        // Reached only after a passing check.
        r_.mes->SetPosSn(posSn_);
        return true;
    }

    bool ExchangeAndWrite()
    {
        Step(StringId::S_PREPARE_DATA);
        // The terminal's text goes to the server exactly as the terminal sent it; the server
        // signs the settings the terminal keeps: their texts in the code page.
        std::string settings;
        // PeerXmlText converts the settings to the terminal's code page; on failure it has set
        // r_.error.
        if (!PeerXmlText(BuildSetContent(r_, cupKey_), settings, r_.error))
            return false;
        std::string extra = pos_ + XmlElement("", "SET", settings);
        std::string answer;
        if (!card_.OnlineRequestV2("0000", extra, answer, r_.error))
            return false;
        Step(StringId::S_DOWNLOAD_PARAM);
        std::string set = XmlGetValue(answer, "SET");
        // An answer without SET skips the terminal write; the outputs below are then read from an
        // empty SET and come out empty.
        if (!set.empty()) {
            lastCode_ = CmdOnlineIdentityWrite(r_.link, XmlGetValue(answer, "POS"), set,
                                               XmlGetValue(answer, "SIG"), kSignedSettingsTimeoutMs);
            if (lastCode_ != CMD_OK) {
                step_ = Failed(StringId::S_DOWNLOAD_PARAM);
                return false;
            }
        }
        std::string card = XmlGetValue(answer, "CARD");
        card_.ShowAnswerCard(card);
        // The outputs come from the server's SET, so values it supplied for empty elements
        // (automatic MACs, CID) reach the request for the read-back check.
        r_.cid = XmlGetValue(set, "CID");
        r_.customerName = XmlGetValue(card, "CUSTOM_NAME");
        r_.mac1 = XmlGetValue(set, "MAC");
        r_.mac2 = XmlGetValue(set, "MAC2");
        r_.bluetoothMac = XmlGetValue(set, "BMAC");
        // CUP_KEY's presence in the signed settings decides, whatever the request asked.
        r_.cupKey = !XmlGetValue(set, "CUP_KEY").empty();
        return true;
    }

    S_SET_TERMINAL& r_;
    IdentityAuthority& card_;
    IdentityStatus& status_;
    std::string step_;
    int32_t lastCode_ = CMD_OK;
    bool cupKey_ = false;
    std::string pos_;
    std::string posSn_;
    std::string effectiveSn_;
};

} // namespace

bool CupKeyForSerial(const std::string& serial, bool current)
{
    // "000006123" (9 characters) gives true, "123456789" false, and "00000612" (8) keeps current.
    if (serial.size() >= 9)
        return serial.compare(0, 6, "000006") == 0;
    return current;
}

std::string BuildSetContent(const S_SET_TERMINAL& r, bool cupKey)
{
    std::string set;
    auto add = [&](const char* tag, const std::string& value) { set += XmlElement("", tag, value); };
    auto addIf = [&](const char* tag, const std::string& value) {
        if (!value.empty())
            add(tag, value);
    };
    // An automatic MAC is sent as an empty element for the server to fill; otherwise the given
    // value, if any.
    auto addMac = [&](const char* tag, bool automatic, const std::string& value) {
        if (automatic)
            add(tag, "");
        else
            addIf(tag, value);
    };
    // The order of the calls below is the element order the server receives.
    addIf("TERM_TYPE", r.model);
    addIf("CUSTOM", r.custom);
    addIf("SN", r.serial);
    addIf("PN", r.pn);
    addMac("MAC", r.autoMac1, r.mac1);
    addMac("MAC2", r.autoMac2, r.mac2);
    addIf("BLUE_NAME", r.btName);
    if (r.setCid)
        add("CID", "");
    if (r.downVsim)
        add("DOWN_VSIM", "Y");
    addIf("ORDER_ID", r.orderId);
    // A UMS CSN comes with three empty key elements for the server to fill.
    if (!r.umsCsn.empty())
        set += XmlElement("", "UMS_CSN", r.umsCsn) + XmlElement("", "UMS_KEY_MASTER", "") +
               XmlElement("", "UMS_KEY_APP", "") + XmlElement("", "UMS_KEY_AUTH", "");
    if (cupKey)
        add("CUP_KEY", "");
    addIf("FID", r.fid);
    addIf("BAR_CODE_SOLUTION", r.barcodeSolution);
    addIf("PAY_URL", r.payUrl);
    addIf("BARCODE_PROVIDER", r.barcodeProvider);
    addIf("BARCODE_HASH", r.barcodeHash);
    addIf("IMEI", r.imei);
    addMac("BMAC", r.autoBmac, r.bluetoothMac);
    return set;
}

bool WriteTerminalIdentity(S_SET_TERMINAL& request, IdentityAuthority* authority, IdentityStatus& status)
{
    request.error.clear();
    // Without a link the card is never touched.
    if (!request.link) {
        request.error = Failed(StringId::S_DOWNLOAD_PARAM);
        return false;
    }
    bool ok = false;
    {
        // Held only for the card steps; the block ends before verification, so the card mutex is
        // not held during the MES and label steps.
        std::unique_lock<std::recursive_mutex> cardLock;
        int kind = 0;
        if (authority) {
            cardLock = std::unique_lock<std::recursive_mutex>(authority->CardMutex());
            kind = authority->CardKind();
        }
        // Kind 1 is the first generation, 2 and 3 the second; a null authority leaves kind 0,
        // which like any other value ends in the no-card error.
        if (kind == 1)
            ok = FirstGenerationWrite(request, *authority);
        else if (kind == 2 || kind == 3)
            ok = SecondGenerationWrite(request, *authority, status).Run();
        else
            request.error = Text(StringId::S_NO_IC_CARD);
    }
    // Verification runs only after a successful write and replaces ok with its result.
    if (ok && request.verify) {
        std::string error = VerifyIdentityWrite(request, status);
        if (!error.empty()) {
            request.error = error;
            ok = false;
        }
    }
    // LastTerminalError fills failures that left no text, such as a failed terminal command in the
    // first-generation flow.
    if (!ok && request.error.empty())
        request.error = LastTerminalError();
    return ok;
}

bool WriteTerminalIdentityForJob(S_SET_TERMINAL& request, CMesCheck* mes)
{
    // A MES client already in the request is kept over the argument.
    if (!request.mes)
        request.mes = mes;
    SilentIdentityStatus status;
    return WriteTerminalIdentity(request, CurrentIdentityAuthority(), status);
}

void SetIdentityAuthority(IdentityAuthority* authority)
{
    g_authority.store(authority);
}

IdentityAuthority* CurrentIdentityAuthority()
{
    return g_authority.load();
}
