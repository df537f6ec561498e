/*
 * Sends the first-generation maintenance command and collects the card's answers into the command
 * buffer. It stops at the first answer shorter than kMaintenanceMoreFollows, or at the first
 * error.
 */
#include "auth/cardmaintenance.h"

#include "common/strings.h"

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwNoRights = 0x6986;
constexpr uint8_t kRandomTag = 0x08;

}  // namespace

bool BuildCardMaintenanceApdu(uint8_t index, const uint8_t random[8], const std::string& idText,
                              std::vector<uint8_t>& apdu)
{
    // Lc counts the tag byte, the 8 random bytes, the length byte and the text. A 50-byte text
    // gives Lc 60 and a 65-byte APDU; texts over 245 bytes fail.
    const size_t lc = idText.size() + 10;
    if (lc > 255)
        return false;
    apdu = {0x80, 0xF9, index, 0x00, static_cast<uint8_t>(lc), kRandomTag};
    apdu.insert(apdu.end(), random, random + 8);
    apdu.push_back(static_cast<uint8_t>(idText.size()));
    apdu.insert(apdu.end(), idText.begin(), idText.end());
    return true;
}

bool RunCardMaintenanceCommand(const MaintenanceTransmit& transmit, uint8_t index, const uint8_t random[8],
                               const std::string& idText, std::vector<uint8_t>& command, std::string& error)
{
    command.clear();
    std::vector<uint8_t> apdu;
    if (!BuildCardMaintenanceApdu(index, random, idText, apdu)) {
        error = LoadStr(StringId::S_CARD_BUFFER_ERROR);
        return false;
    }
    // The same APDU is sent each round. Answers of 252, 252 and 100 bytes give a 604-byte command
    // after three exchanges.
    for (;;) {
        std::vector<uint8_t> data;
        uint16_t sw = 0;
        if (!transmit(apdu, data, sw)) {
            error = LoadStr(StringId::S_CARD_ABNORMAL);
            return false;
        }
        // 69 86 is checked before the general status test so it gets its own message.
        if (sw == kSwNoRights) {
            error = LoadStr(StringId::S_NO_ACCESS_RIGHTS);
            return false;
        }
        if (sw != kSwOk) {
            error = LoadStr(StringId::S_CARD_DATA_ERROR);
            return false;
        }
        // A card that keeps answering full blocks must not grow the command without bound.
        if (command.size() + data.size() > kMaintenanceCommandMax) {
            error = LoadStr(StringId::S_CARD_BUFFER_ERROR);
            return false;
        }
        command.insert(command.end(), data.begin(), data.end());
        if (data.size() < kMaintenanceMoreFollows)
            return true;
    }
}
