/*
 * Holds two fixed tables of control object names, built on first call as function-local statics
 * and returned by reference. The first maps each card right to the controls it governs. A name may
 * appear under several rights, and some names appear in both tables.
 */
#include "ui/auth/cardrightscontrols.h"

const std::vector<CARD_RIGHT_CONTROLS>& CardRightControls()
{
    // cobType appears under both the model and the serial-number rights.
    static const std::vector<CARD_RIGHT_CONTROLS> table = {
        {kRightModel, {"chkType", "cobType", "labType", "cbbCheckFID", "chkTermType"}},
        {kRightCustom, {"chkCustom"}},
        {kRightSerialNumber,
         {"chkSN", "labSNFormat", "cbBatterySN", "chkBatteryId", "chkUMSCode", "chkSimID", "cobType"}},
        {kRightPnCsnKsn, {"chkPN"}},
        {kRightCsn, {"chkCSN"}},
        {kRightMac, {"chkMac1", "chkMac2"}},
        {kRightBluetoothMac, {"chkBluetoothMac", "chkBMac"}},
        {kRightFirmwareId, {"chkFirmwareId"}},
        {kRightPasswordClear, {"btnCleanPSW", "btnCleanPSW1"}},
        {kRightCapkClear, {"btnCapkClean"}},
        {kRightPedUnlock, {"PedUnlock"}},
        {kRightSystemFormat, {"btnSystemFormat"}},
        {kRightBluetoothName, {"chkBluetoothName"}},
        {kRightAppKeyDownload, {"btnDownloadKey", "chkSNAppId"}},
        {kRightSyncAuthPubKey, {"chkSyncAuthPubKey"}},
        {kRightPayUrl, {"chkPayUrl"}},
        {kRightBarcodeSolution, {"chkBarcodeSolution"}},
        {kRightBarcodeActive, {"chkBarcodeActive"}},
        {kRightVsimDownload, {"chkSNDownVsim", "chkDownVsim"}},
        {kRightImei, {"chkImei"}},
    };
    return table;
}

const std::vector<const char*>& CardlessDisabledControls()
{
    // btnCleanPSW, btnCleanPSW1, PedUnlock, btnCapkClean and btnSystemFormat are also in the
    // rights table.
    static const std::vector<const char*> controls = {
        "btnSetSN", "btnMoreDownload", "edtMachineType", "edtSerialNumber", "chkSetTime1",
        "btnCleanPSW", "btnCleanPSW1", "PedUnlock", "btnCapkClean", "btnSystemFormat",
        "btnModifyPinPsw",
    };
    return controls;
}
