/*
 * Applies the identity page's rules to an IDENTITY_FORM without any window. AutoFillIdentity runs
 * first and fills the PN from the serial, or the serial from the PN, through look-up tables.
 * CheckIdentityFields then validates the fields in a fixed order, stops at the first failure and
 * rewrites some texts in place. BuildSetTerminal copies the ticked fields into the write request.
 * CheckFieldOnEnter is the lighter check of one edit when the operator presses Enter; every result
 * is a FIELD_CHECK naming the message and the control to focus.
 */
#include "identity/identityform.h"

#include "common/matchformat.h"
#include "common/textutil.h"
#include "identity/identityrules.h"

namespace {

FIELD_CHECK Fail(StringId message, const std::string& control, const std::string& detail = "")
{
    return FIELD_CHECK{false, message, control, detail};
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool MatchesTrimmed(const IDENTITY_FIELD& field, const std::string& pattern)
{
    return MatchFormat(TrimBlanks(field.text), pattern);
}

// A required, patterned field: ticked and enabled means non-empty and matching.
bool PatternFieldOk(const IDENTITY_FIELD& field, const std::string& pattern)
{
    if (!field.Active())
        return true;
    std::string value = TrimBlanks(field.text);
    return !value.empty() && MatchFormat(value, pattern);
}

// Disabled, unticked or automatic MACs pass untouched. Otherwise the text is normalised and
// written back, so "001122aabbcc" becomes "00:11:22:aa:bb:cc". The later duplicate checks then
// compare both spellings of a MAC in one form, ignoring case.
FIELD_CHECK CheckMac(IDENTITY_FIELD& field, bool autoMac, StringId message, const char* control)
{
    if (!field.Active() || autoMac)
        return {};
    std::string mac;
    if (!NormalizeMac(field.text, mac))
        return Fail(message, control);
    field.text = mac;
    return {};
}

} // namespace

std::string FullSerial(const IDENTITY_FORM& form)
{
    return TrimBlanks(form.snPrefix) + TrimBlanks(form.serial.text);
}

// SnToPn needs the PN edit enabled, not ticked; its key is the full serial, and a miss fails on
// the serial edit with the key as detail. PnToSn looks up the trimmed PN and clears the prefix, so
// FullSerial afterwards equals the looked-up serial exactly. With None, or with the target edit
// disabled, nothing changes.
FIELD_CHECK AutoFillIdentity(IDENTITY_FORM& form, const LOOKUP_TABLE& snToCsn,
                             const LOOKUP_TABLE& csnToSn)
{
    if (form.autoFill == AutoFillMode::SnToPn && form.pn.enabled) {
        std::string key = FullSerial(form);
        auto found = snToCsn.find(key);
        if (found == snToCsn.end())
            return Fail(StringId::S_AUTO_FILL_FAILED, "edtSerialNumber", key);
        form.pn.text = found->second;
    } else if (form.autoFill == AutoFillMode::PnToSn && form.serial.enabled) {
        std::string key = TrimBlanks(form.pn.text);
        auto found = csnToSn.find(key);
        if (found == csnToSn.end())
            return Fail(StringId::S_AUTO_FILL_FAILED, "edtPN", key);
        form.serial.text = found->second;
        form.snPrefix.clear();
    }
    return {};
}

FIELD_CHECK CheckIdentityFields(IDENTITY_FORM& form)
{
    using enum StringId;
    // Clearing these makes CheckMac skip them and leaves the MAC comparisons below with empty
    // strings, so none of them can fail.
    if (form.autoMac) {
        form.mac1.text.clear();
        form.mac2.text.clear();
        form.bmac.text.clear();
    }
    std::string serial = FullSerial(form);
    // An empty full serial passes here; the pattern is applied only to a non-empty one.
    if (form.serial.checked && !serial.empty() && !MatchFormat(serial, TrimBlanks(form.model.snFormat)))
        return Fail(S_SN_FORMAT_ERROR, "edtSerialNumber");
    if (form.umsCode.checked && TrimBlanks(form.umsCode.text).size() != 12)
        return Fail(S_UMS_CODE_ERROR, "edtUMSCode");
    if (form.simId.checked && TrimBlanks(form.simId.text).empty())
        return Fail(S_SIM_ID_FORMAT_ERROR, "edtSimID");
    // Not a check: the ID is trimmed and lower-cased in place, e.g. " AB12 " becomes "ab12", and
    // the rewrite stays even if a later check fails.
    if (form.firmwareId.checked)
        form.firmwareId.text = Lower(TrimBlanks(form.firmwareId.text));
    if (form.barcodeSolution.Active() && !form.barcodeSolution.selected)
        return Fail(S_BARCODE_SOLUTION_NOT_SELECTED, "cobBarcodeSolution");
    // The three MACs are normalised in turn; a failure on MAC2 leaves MAC1 already rewritten in
    // the form.
    if (FIELD_CHECK c = CheckMac(form.mac1, form.autoMac, S_MAC1_FORMAT_ERROR, "edtMac1"); !c.ok)
        return c;
    if (FIELD_CHECK c = CheckMac(form.mac2, form.autoMac, S_MAC2_FORMAT_ERROR, "edtMac2"); !c.ok)
        return c;
    if (FIELD_CHECK c = CheckMac(form.bmac, form.autoMac, S_BLUETOOTH_MAC_FORMAT_ERROR, "edtBluetoothMac"); !c.ok)
        return c;
    if (form.imei.Active() && !ImeiIsValid(TrimBlanks(form.imei.text)))
        return Fail(S_IMEI_FORMAT_ERROR, "edtImei");
    // Only the MACs that will be written take part in the comparisons.
    std::string mac1 = form.mac1.Active() ? form.mac1.text : "";
    std::string mac2 = form.mac2.Active() ? form.mac2.text : "";
    std::string bmac = form.bmac.Active() ? form.bmac.text : "";
    // A MAC1 equal to MAC2 fails on the MAC2 edit; with MAC1 inactive or empty, MAC2 is compared
    // only with the Bluetooth MAC.
    if (!mac1.empty() && EqualsNoCase(mac1, mac2))
        return Fail(S_MAC1_EQUALS_MAC2, "edtMac2");
    if (!bmac.empty() && ((!mac1.empty() && EqualsNoCase(bmac, mac1)) || (!mac2.empty() && EqualsNoCase(bmac, mac2))))
        return Fail(S_NET_MAC_EQUALS_BLUETOOTH_MAC, "edtBluetoothMac");
    if (!PatternFieldOk(form.btName, form.model.blueNameFormat))
        return Fail(S_BLUETOOTH_NAME_FORMAT_ERROR, "edtBluetoothName");
    if (!PatternFieldOk(form.pn, form.model.pnFormat))
        return Fail(S_PN_FORMAT_ERROR, "edtPN");
    if (!PatternFieldOk(form.batterySn, form.model.batterySnFormat))
        return Fail(S_BATTERY_SN_FORMAT_ERROR, "EditBatterySN");
    if (!PatternFieldOk(form.activationUrl, form.model.activationUrlFormat))
        return Fail(S_ACTIVATION_URL_FORMAT_ERROR, "edtBarcodeActiveUrl");
    // Unlike the pattern check above, this one needs only the tick, so a ticked but disabled
    // battery SN must still be non-empty.
    if (form.batterySn.checked && TrimBlanks(form.batterySn.text).empty())
        return Fail(S_BATTERY_SN_FORMAT_ERROR, "EditBatterySN");
    // Sending the battery identifier requires the battery SN edit to be ticked.
    if (!form.batterySn.checked && form.batteryId)
        return Fail(S_ENTER_BATTERY_SN, "EditBatterySN");
    if (form.appId.Active() && !form.appId.selected)
        return Fail(S_SELECT_APP_ID, "cbbSNAppId");
    if (form.checkFid.Active() && !form.checkFid.selected)
        return Fail(S_SELECT_CHECK_FID, "cbbCheckFID");
    if (form.barcodeActive.Active() && !form.barcodeActive.selected)
        return Fail(S_SELECT_BARCODE_ACTIVE, "cbbBarcodeActive");
    if (form.orderId.Active() && form.cardKind == 2 && TrimBlanks(form.orderId.text).empty())
        return Fail(S_SELECT_ORDER_ID, "edtSNOrderId");
    return {};
}

// Unlike CheckIdentityFields, this ignores ticks, enabled state and empty texts. The named edit is
// matched against its model pattern as it stands, and a control name not listed here passes.
FIELD_CHECK CheckFieldOnEnter(const IDENTITY_FORM& form, const std::string& control)
{
    using enum StringId;
    if (control == "edtSerialNumber") {
        // An empty full serial is matched against the pattern here, not skipped.
        if (!MatchFormat(FullSerial(form), TrimBlanks(form.model.snFormat)))
            return Fail(S_SN_FORMAT_ERROR, control);
    } else if (control == "edtMac1" || control == "edtMac2" || control == "edtBluetoothMac") {
        const IDENTITY_FIELD& field = control == "edtMac1" ? form.mac1 : control == "edtMac2" ? form.mac2 : form.bmac;
        // Only the untrimmed length is tested, not the characters.
        if (field.text.size() != 12)
            return FIELD_CHECK{false, StringId{}, control, ""};
    } else if (control == "edtBluetoothName") {
        if (!MatchesTrimmed(form.btName, form.model.blueNameFormat))
            return Fail(S_BLUETOOTH_NAME_FORMAT_ERROR, control);
    } else if (control == "edtPN") {
        if (!MatchesTrimmed(form.pn, form.model.pnFormat))
            return Fail(S_PN_FORMAT_ERROR, control);
    } else if (control == "EditBatterySN") {
        if (!MatchesTrimmed(form.batterySn, form.model.batterySnFormat))
            return Fail(S_BATTERY_SN_FORMAT_ERROR, control);
    } else if (control == "edtBarcodeActiveUrl") {
        if (!MatchesTrimmed(form.activationUrl, form.model.activationUrlFormat))
            return Fail(S_ACTIVATION_URL_FORMAT_ERROR, control);
    }
    return {};
}

// Most values are trimmed and taken only when their box is ticked; activeText also needs the edit
// to be enabled. The custom text is copied untrimmed, the order ID is copied whether or not the
// download is requested, and cupKey and verify are always set.
S_SET_TERMINAL BuildSetTerminal(const IDENTITY_FORM& form)
{
    S_SET_TERMINAL request;
    auto activeText = [](const IDENTITY_FIELD& f) { return f.Active() ? TrimBlanks(f.text) : std::string(); };
    request.model = form.type.checked ? TrimBlanks(form.type.text) : "";
    request.custom = form.custom.checked ? form.custom.text : "";
    request.serial = form.serial.checked ? FullSerial(form) : "";
    request.pn = activeText(form.pn);
    // Under automatic MAC the texts stay empty, and the flags below tell the write which MACs to
    // generate; each flag is set only for an active edit.
    if (!form.autoMac) {
        request.mac1 = activeText(form.mac1);
        request.mac2 = activeText(form.mac2);
        request.bluetoothMac = activeText(form.bmac);
    }
    request.autoMac1 = form.autoMac && form.mac1.Active();
    request.autoMac2 = form.autoMac && form.mac2.Active();
    request.autoBmac = form.autoMac && form.bmac.Active();
    request.btName = activeText(form.btName);
    request.setCid = form.setCid;
    request.umsCsn = form.csn.checked ? TrimBlanks(form.csn.text) : "";
    request.cupKey = true;
    request.fid = form.firmwareId.checked ? Lower(TrimBlanks(form.firmwareId.text)) : "";
    request.syncAuthPubKey = form.syncAuthPubKey;
    request.payUrl = form.payUrl.checked ? TrimBlanks(form.payUrl.text) : "";
    request.barcodeSolution = form.barcodeSolution.Active() ? form.barcodeSolution.value : "";
    request.barcodeProvider = form.barcodeActive.Active() ? form.barcodeActive.value : "";
    request.downVsim = form.orderId.Active();
    request.orderId = TrimBlanks(form.orderId.text);
    request.writeDb = form.writeDb;
    request.printLabel = form.printLabel;
    request.batterySn = form.batterySn.checked ? TrimBlanks(form.batterySn.text) : "";
    request.boardOnly = form.boardOnly;
    request.checkFid = form.checkFid.Active() ? form.checkFid.value : "";
    request.imei = activeText(form.imei);
    request.umsCode = form.umsCode.checked ? TrimBlanks(form.umsCode.text) : "";
    request.simId = form.simId.checked ? TrimBlanks(form.simId.text) : "";
    request.activationUrl = activeText(form.activationUrl);
    request.finishAction = form.finishAction;
    request.verify = true;
    return request;
}
