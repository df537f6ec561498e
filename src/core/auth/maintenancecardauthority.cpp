/*
 * Adds the first-generation maintenance command and the use count to the shared card record,
 * taking the card's lock in each method.
 */
#include "auth/maintenancecardauthority.h"

#include "auth/cardmaintenance.h"
#include "auth/pcscreader.h"
#include "common/strings.h"

bool MaintenanceCardAuthority::CardMaintenanceCommand(uint8_t index, const uint8_t random[8],
                                                      const std::string& idText, std::vector<uint8_t>& command,
                                                      std::string& error)
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    if (!card_.inUse) {
        error = LoadStr(StringId::S_NO_IC_CARD);
        return false;
    }
    // Adapts CardTransmit to RunCardMaintenanceCommand's callback: false only on a reader failure,
    // otherwise the data and status word go back to be judged there.
    auto transmit = [this](const std::vector<uint8_t>& apdu, std::vector<uint8_t>& data, uint16_t& sw) {
        CARD_ANSWER answer;
        if (CardTransmit(card_.reader, apdu, answer) != SCARD_S_SUCCESS)
            return false;
        data = std::move(answer.data);
        sw = answer.sw;
        return true;
    };
    return RunCardMaintenanceCommand(transmit, index, random, idText, command, error);
}

void MaintenanceCardAuthority::CardUsed()
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    // Without a card in use or for an uncounted card nothing happens; otherwise remaining drops by
    // one and the owner is told.
    if (!card_.inUse || !card_.info.counted)
        return;
    card_.info.remaining -= 1;
    owner_.CardUsesChanged(card_.info);
}
