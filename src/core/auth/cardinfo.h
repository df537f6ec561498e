#pragma once
// The authorisation card record and its rights model. The card says which operations the
// operator may run: 28 rights, one byte each, granted by bits of the first-generation card's
// file 0003 or by codes in the second-generation server's RIGHTS_SET.
#include <array>
#include <cstdint>
#include <string>

enum CARD_KIND : int {
    kCardNone = 0,
    kCardFirstGeneration = 1,
    kCardV2Production = 2,
    kCardV2Maintenance = 3,
};

// Positions within CARD_INFO::rights.
enum CARD_RIGHT : int {
    kRightModel = 0,             // chkType, cobType, labType
    kRightCustom = 1,            // chkCustom
    kRightSerialNumber = 2,      // chkSN group, cobType
    kRightPnCsnKsn = 3,          // chkPN
    kRightIdentityWrite = 4,     // the identity write button only
    kRightCsn = 5,               // chkCSN
    kRightMac = 6,               // chkMac1, chkMac2
    kRightBluetoothMac = 7,      // chkBluetoothMac
    kRightWriteCid = 8,          // chkSetCID, chkCID ticked
    kRightFirmwareId = 9,        // chkFirmwareId; boot images with an MPU block
    kRightPasswordClear = 10,    // btnCleanPSW, btnCleanPSW1
    kRightCapkClear = 11,        // btnCapkClean
    kRightPedUnlock = 12,        // PedUnlock
    kRightSystemFormat = 13,     // btnSystemFormat
    kRightBluetoothName = 14,    // chkBluetoothName
    kRightAppKeyDownload = 15,   // btnDownloadKey, chkSNAppId
    kRightSyncAuthPubKey = 16,   // chkSyncAuthPubKey
    kRightPayUrl = 17,           // chkPayUrl
    kRightBarcodeSolution = 18,  // chkBarcodeSolution
    kRightBarcodeActive = 19,    // chkBarcodeActive
    kRightCidChangeable = 20,    // chkCID, chkSetCID enabled (with kRightWriteCid)
    kRightBarcodeTemplate = 21,  // barcode-device template download
    kRightEraseMpu = 22,         // USB boot: erase the MPU
    kRightSkipVoltageTrim = 23,  // USB boot: skip voltage calibration
    kRightVsimDownload = 24,     // chkSNDownVsim, chkDownVsim
    kRightWriteDbForced = 25,    // chkWriteDB ticked
    kRightImei = 26,             // chkImei
    kRightTamperPage = 27,       // tamper-authorisation page
    kCardRightCount = 28,
};

struct CARD_INFO {
    int kind = kCardNone;
    std::string cardSn;
    std::string name;
    std::string customerName;
    std::string typeText;
    std::string validTime;
    std::string appId;
    std::string factoryName;
    std::string cardFno;
    uint8_t counted = 0;
    int32_t remaining = 0;
    std::string cid;
    std::array<uint8_t, kCardRightCount> rights{};
};

// Texts empty, numbers and rights 0.
void ResetCardInfo(CARD_INFO& info);

bool HasCardRight(const CARD_INFO& info, int right);

// The identity write button ("下载(&D)") is available: any of positions 0-9, 14-19, 24, 26.
bool IdentityWriteAllowed(const CARD_INFO& info);

// Rights of a first-generation card from data bytes 4 and 5 of its file 0003.
void RightsFromFirstGeneration(uint8_t byte4, uint8_t byte5, CARD_INFO& info);

// Rights of a second-generation card: a code counts when RIGHTS_SET holds "|code|".
void RightsFromRightsSet(const std::string& rightsSet, CARD_INFO& info);

// The customer identifier as shown: "65535" (none) is shown empty.
std::string DisplayedCid(const CARD_INFO& info);

// Readers whose names contain both "TMC" and "THM36" belong to the PC/SC download page and
// never carry the authorisation card.
bool IsPcscDownloadReader(const std::string& readerName);
