/*
 * Maps the identity page's state to the settings file and runs the two automatic counters. Load
 * and save walk one shared key table, so both use the same keys for the boxes; the model type,
 * page texts and payment URL follow one by one. The counter functions read their limit, compute
 * the next value with the identity rules and store the result under SaveData, where the Saved
 * functions read it back.
 */
#include "identity/identitysettings.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "identity/identityrules.h"

#include <utility>
#include <vector>

namespace {

constexpr const char* kSection = "SetSN";

// The bool keys of SetSN and the boxes they keep, in the settings file's order.
std::vector<std::pair<const char*, bool*>> BoxKeys(IDENTITY_FORM& form, bool& autoMac)
{
    return {
        {"Set SN", &form.serial.checked},
        {"Set PN", &form.pn.checked},
        {"Set MAC", &form.mac1.checked},
        {"Set MAC2", &form.mac2.checked},
        {"Set Bluetooth MAC", &form.bmac.checked},
        {"AutoMAC", &autoMac},
        {"SetKSN", &form.btName.checked},
        {"Set UMSCODE", &form.umsCode.checked},
        {"Set BATSN", &form.batterySn.checked},
        {"Set SimID", &form.simId.checked},
        {"Print Label", &form.printLabel},
        {"SetAppId", &form.appId.checked},
        {"CheckFID", &form.checkFid.checked},
        {"SnDownVsim", &form.orderId.checked},
        {"SetBarcodeActive", &form.barcodeActive.checked},
        {"SetImei", &form.imei.checked},
    };
}

} // namespace

void LoadIdentitySettings(IDENTITY_FORM& form, IDENTITY_PAGE_SETTINGS& page, const std::string& file)
{
    // BoxKeys points AutoMAC at a plain bool; that bool's value is copied back to the form once
    // the loop is done.
    bool autoMac = form.autoMac;
    // Each box's current state is the default, so a key missing from the file leaves the box as it
    // was.
    for (auto& [key, box] : BoxKeys(form, autoMac))
        *box = ReadSettingBool(kSection, key, *box, file);
    form.autoMac = autoMac;
    form.type.checked = ReadSettingBool(kSection, "SetPOSType", form.type.checked, file);
    page.posType = ReadSettingText(kSection, "PosType", page.posType, file);
    page.barcodeSolution = ReadSettingText(kSection, "BarcodeSolution", page.barcodeSolution, file);
    form.payUrl.text = ReadSettingText(kSection, "PayUrl", form.payUrl.text, file);
}

void SaveIdentitySettings(const IDENTITY_FORM& form, const IDENTITY_PAGE_SETTINGS& page,
                          const std::string& file)
{
    // BoxKeys needs non-const references; the copy supplies them without touching the caller's
    // form, and the loop only reads through it.
    IDENTITY_FORM copy = form;
    bool autoMac = form.autoMac;
    for (auto& [key, box] : BoxKeys(copy, autoMac))
        WriteSettingBool(kSection, key, *box, file);
    WriteSettingBool(kSection, "SetPOSType", form.type.checked, file);
    WriteSettingText(kSection, "PosType", page.posType, file);
    WriteSettingText(kSection, "BarcodeSolution", page.barcodeSolution, file);
    WriteSettingText(kSection, "PayUrl", form.payUrl.text, file);
}

COUNTER_STEP AdvanceBluetoothMac(const std::string& current, const std::string& file)
{
    // Colons are removed so that a limit written as six pairs reaches NextBluetoothMac as 12
    // characters; an absent key gives "" and no cap.
    std::string limit = RemoveColons(ReadSettingText(kSection, "EndBluetoothMac", "", file));
    COUNTER_STEP step;
    step.next = NextBluetoothMac(current, limit);
    // Written even when empty, so a failed step leaves the stored value blank.
    WriteSettingText("SaveData", "BluetoothMac", step.next, file);
    if (step.next.empty())
        step.message = StrPrintf(LoadStr(StringId::S_BLUETOOTH_MAC_OVER_LIMIT), limit.c_str());
    return step;
}

std::string ImeiLimit(std::string& invalidMessage, const std::string& file)
{
    // Surrounding blanks are dropped before the check; an invalid value gives "" (no limit) plus
    // the message, so the caller can report it and still count.
    std::string limit = TrimBlanks(ReadSettingText("Limits", "EndImei", "", file));
    invalidMessage.clear();
    if (limit.empty() || ImeiIsValid(limit))
        return limit;
    invalidMessage = StrPrintf(LoadStr(StringId::S_INVAILD_END_IMEI), limit.c_str());
    return "";
}

COUNTER_STEP AdvanceImei(const std::string& current, const std::string& limit, const std::string& file)
{
    COUNTER_STEP step;
    step.next = NextImei(TrimBlanks(current), limit);
    WriteSettingText("SaveData", "Imei", step.next, file);
    if (step.next.empty())
        step.message = StrPrintf(LoadStr(StringId::S_IMEI_OVER_LIMIT), limit.c_str());
    return step;
}

std::string SavedBluetoothMac(const std::string& file)
{
    return ReadSettingText("SaveData", "BluetoothMac", "", file);
}

std::string SavedImei(const std::string& file)
{
    return ReadSettingText("SaveData", "IMEI", "", file);
}
