/*
 * Maps the grants of both card generations onto the 28-entry rights array and answers questions
 * about it. First-generation grants come from bits of bytes 4 and 5, second-generation grants from
 * codes found in the RIGHTS_SET text. Both conversions clear every right first, so a right the
 * card does not grant is 0 afterwards.
 */
#include "auth/cardinfo.h"

#include <initializer_list>
#include <utility>

namespace {

struct RightsSetCodes {
    int right;
    std::initializer_list<const char*> codes;
};

// Second-generation codes for each right; the right is granted when any one of its codes appears.
// Example: RIGHTS_SET "|0001|0200|" grants kRightModel and kRightCsn.
const RightsSetCodes kRightsSetCodes[] = {
    {kRightModel, {"0001", "0002"}},
    {kRightCustom, {"0003", "0004"}},
    {kRightSerialNumber, {"0005", "0006"}},
    {kRightPnCsnKsn, {"0021", "0022"}},
    {kRightIdentityWrite, {"0201"}},
    {kRightCsn, {"0200"}},
    {kRightMac, {"0009", "0010"}},
    {kRightBluetoothMac, {"0011", "0012"}},
    {kRightWriteCid, {"0007", "0008"}},
    {kRightFirmwareId, {"0103"}},
    {kRightPasswordClear, {"0100"}},
    {kRightCapkClear, {"0102"}},
    {kRightPedUnlock, {"0101"}},
    {kRightSystemFormat, {"0104"}},
    {kRightBluetoothName, {"0105", "0106"}},
    {kRightAppKeyDownload, {"0401"}},
    {kRightSyncAuthPubKey, {"0013"}},
    {kRightPayUrl, {"0014", "0015"}},
    {kRightBarcodeSolution, {"0016", "0017"}},
    {kRightBarcodeActive, {"0018"}},
    {kRightCidChangeable, {"0019"}},
    {kRightBarcodeTemplate, {"0023"}},
    {kRightEraseMpu, {"0024"}},
    {kRightSkipVoltageTrim, {"0025"}},
    {kRightVsimDownload, {"0026"}},
    {kRightWriteDbForced, {"0027"}},
    {kRightImei, {"0028", "0029"}},
    {kRightTamperPage, {"0107"}},
};

// First-generation grants: the right, the data byte (4 or 5) and the bit mask that grants it.
struct FirstGenerationBits {
    int right;
    int byteIndex;
    uint8_t mask;
};

// One mask may grant several rights: bits 0xC0 of byte 4 grant both kRightModel and kRightCustom.
// Example: byte4 0x40 and byte5 0x01 give model, custom and write-CID.
const FirstGenerationBits kFirstGenerationBits[] = {
    {kRightModel, 4, 0xC0},       {kRightCustom, 4, 0xC0},
    {kRightSerialNumber, 5, 0xC0}, {kRightMac, 5, 0x30},
    {kRightBluetoothMac, 5, 0x0C}, {kRightWriteCid, 5, 0x03},
    {kRightPasswordClear, 4, 0x10}, {kRightCapkClear, 4, 0x08},
    {kRightPedUnlock, 4, 0x20},
};

} // namespace

void ResetCardInfo(CARD_INFO& info)
{
    info = CARD_INFO{};
}

bool HasCardRight(const CARD_INFO& info, int right)
{
    // Indices outside 0 to 27 give false instead of reading past the array.
    return right >= 0 && right < kCardRightCount && info.rights[right] != 0;
}

bool IdentityWriteAllowed(const CARD_INFO& info)
{
    for (int right = 0; right < kCardRightCount; ++right) {
        // Rights 10-13, 20-23, 25 and 27 never enable the button.
        const bool counts = right <= 9 || (right >= 14 && right <= 19) || right == 24 || right == 26;
        if (counts && info.rights[right])
            return true;
    }
    return false;
}

void RightsFromFirstGeneration(uint8_t byte4, uint8_t byte5, CARD_INFO& info)
{
    info.rights.fill(0);
    for (const FirstGenerationBits& grant : kFirstGenerationBits) {
        const uint8_t value = grant.byteIndex == 4 ? byte4 : byte5;
        if (value & grant.mask)
            info.rights[grant.right] = 1;
    }
}

void RightsFromRightsSet(const std::string& rightsSet, CARD_INFO& info)
{
    info.rights.fill(0);
    for (const RightsSetCodes& entry : kRightsSetCodes) {
        for (const char* code : entry.codes) {
            // Each code must have a pipe on both sides to count, so one code cannot match inside a
            // longer one.
            if (rightsSet.find(std::string("|") + code + "|") != std::string::npos)
                info.rights[entry.right] = 1;
        }
    }
}

std::string DisplayedCid(const CARD_INFO& info)
{
    // A first-generation card whose CID bytes are FF FF yields "65535" here.
    return info.cid == "65535" ? std::string() : info.cid;
}

bool IsPcscDownloadReader(const std::string& readerName)
{
    // The search is case-sensitive.
    return readerName.find("TMC") != std::string::npos &&
           readerName.find("THM36") != std::string::npos;
}
