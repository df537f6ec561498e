/*
 * Changes a second-generation card's PIN under the card lock. The owner supplies both PINs; they
 * are packed, wiped from memory and sent in one Change PIN command, and card.pinTries is updated
 * from the answer.
 */
#include "auth/cardpin.h"

#include "auth/cardapdu.h"
#include "common/strings.h"

namespace {

using enum StringId;

void Wipe(std::string& text)
{
    // The characters are overwritten before clearing so the text does not stay in the string's
    // buffer.
    text.assign(text.size(), '\0');
    text.clear();
}

} // namespace

bool CardPinChangeAvailable(const AuthCard& card)
{
    return card.inUse &&
           (card.info.kind == kCardV2Production || card.info.kind == kCardV2Maintenance) &&
           card.pinTries > 0;
}

bool ChangeCardPin(AuthCard& card, AuthOwner& owner)
{
    std::lock_guard<std::recursive_mutex> hold(card.Lock());
    std::string pin, newPin;
    if (!owner.AskCardPin(CardPinMode::Change, card.pinTries, pin, newPin)) {
        owner.ShowAuthMessage(LoadStr(S_CARD_PIN_CANCELLED), true);
        return false;
    }
    std::array<uint8_t, 8> oldPacked, newPacked;
    const bool packed = PackCardPin(pin, oldPacked) && PackCardPin(newPin, newPacked);
    Wipe(pin);
    Wipe(newPin);
    CARD_ANSWER answer;
    // A PIN that does not pack sends nothing and leaves pinTries unchanged.
    const LONG rc = packed ? CardTransmit(card.reader, ApduChangePin(oldPacked, newPacked), answer)
                           : static_cast<LONG>(SCARD_E_INVALID_PARAMETER);
    oldPacked.fill(0);
    newPacked.fill(0);
    if (rc == SCARD_S_SUCCESS && answer.sw == kSwSuccess) {
        card.pinTries = 3;
        owner.ShowAuthMessage(LoadStr(S_CARD_PIN_CHANGED), false);
        return true;
    }
    if (rc == SCARD_S_SUCCESS) {
        const int reported = PinTriesFromStatus(answer.sw);
        // 63 C2 sets pinTries to 2; a status without a count takes one try off.
        card.pinTries = reported >= 0 ? reported : card.pinTries - 1;
    }
    owner.ShowAuthMessage(LoadStr(S_CARD_PIN_WRONG), true);
    return false;
}
