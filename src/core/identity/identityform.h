#pragma once
// The identity page as data: the state of its boxes and the texts of its edits, with the rules
// applied before a write — auto-fill from the look-up tables, the field checks in their fixed
// order, the Enter-key check of one edit, and the write request built from the fields. The
// page (and the headless command) fill an IDENTITY_FORM; nothing here touches a window.
#include "common/stringids.h"
#include "identity/modeltable.h"
#include "jobs/jobrequests.h"

#include <map>
#include <string>

// An edit with its box: ticked, enabled (the card's rights) and its text.
struct IDENTITY_FIELD {
    bool checked = false;
    bool enabled = true;
    std::string text;
    bool Active() const { return checked && enabled; }
};

// A drop-down list with its box: the identifier of the selected item, empty when none.
struct IDENTITY_CHOICE {
    bool checked = false;
    bool enabled = true;
    bool selected = false;
    std::string value;
    bool Active() const { return checked && enabled; }
};

enum class AutoFillMode { None = 0, SnToPn = 1, PnToSn = 2 };

struct IDENTITY_FORM {
    TERMINAL_MODEL model;            // patterns of the chosen model
    IDENTITY_FIELD type;             // chkType / edtMachineType
    IDENTITY_FIELD serial;           // chkSN / edtSerialNumber
    std::string snPrefix;            // edtSNPreFix
    IDENTITY_FIELD pn;               // chkPN / edtPN
    IDENTITY_FIELD custom;           // chkCustom / cobCustomInfo
    IDENTITY_FIELD umsCode;          // chkUMSCode / edtUMSCode
    IDENTITY_FIELD csn;              // chkCSN / edtCSN
    IDENTITY_FIELD simId;            // chkSimID / edtSimID
    IDENTITY_FIELD batterySn;        // cbBatterySN / EditBatterySN
    bool batteryId = false;          // chkBatteryId
    bool boardOnly = false;          // chkBoisParts ticked and enabled
    IDENTITY_FIELD mac1;             // chkMac1 / edtMac1
    IDENTITY_FIELD mac2;             // chkMac2 / edtMac2
    IDENTITY_FIELD bmac;             // chkBluetoothMac / edtBluetoothMac
    bool autoMac = false;            // chkAutoMAC ticked and enabled
    IDENTITY_FIELD btName;           // chkBluetoothName / edtBluetoothName
    IDENTITY_FIELD imei;             // chkImei / edtImei
    IDENTITY_FIELD firmwareId;       // chkFirmwareId / edtFirmwareId
    IDENTITY_FIELD payUrl;           // chkPayUrl / edtPayUrl
    IDENTITY_FIELD activationUrl;    // chkBarcodeActiveUrl / edtBarcodeActiveUrl
    IDENTITY_CHOICE barcodeSolution; // chkBarcodeSolution / cobBarcodeSolution (decimal value)
    IDENTITY_CHOICE appId;           // chkSNAppId / cbbSNAppId
    IDENTITY_CHOICE checkFid;        // chkCheckFID / cbbCheckFID
    IDENTITY_CHOICE barcodeActive;   // chkBarcodeActive / cbbBarcodeActive
    IDENTITY_FIELD orderId;          // chkSNDownVsim / edtSNOrderId
    bool setCid = false;             // chkCID
    bool syncAuthPubKey = false;     // chkSyncAuthPubKey
    bool writeDb = false;            // chkWriteDB
    bool printLabel = false;         // chkPrintLabel ticked and enabled
    int finishAction = 0;            // cbbDownFinish2
    int cardKind = 0;                // kind of the inserted authorisation card
    AutoFillMode autoFill = AutoFillMode::None;
};

// The outcome of a check: the message and the object name of the control to focus.
struct FIELD_CHECK {
    bool ok = true;
    StringId message{};
    std::string control;
    std::string detail;              // extra text for "%s [%s]" messages
};

using LOOKUP_TABLE = std::map<std::string, std::string>;

// The serial number as written: trimmed prefix + trimmed serial.
std::string FullSerial(const IDENTITY_FORM& form);

// Fills PN from SN or SN from PN as the auto-fill mode asks (before any check).
FIELD_CHECK AutoFillIdentity(IDENTITY_FORM& form, const LOOKUP_TABLE& snToCsn,
                             const LOOKUP_TABLE& csnToSn);

// Every field check of a write, in order; the first failure wins. With automatic MAC the three
// MAC edits are emptied first.
FIELD_CHECK CheckIdentityFields(IDENTITY_FORM& form);

// The Enter-key check of one edit (by object name): false = stay on the edit; message set when
// the operator is to be told why (a 12-character MAC is checked silently).
FIELD_CHECK CheckFieldOnEnter(const IDENTITY_FORM& form, const std::string& control);

// The write request of a checked form (link, verify and mes are the caller's).
S_SET_TERMINAL BuildSetTerminal(const IDENTITY_FORM& form);
