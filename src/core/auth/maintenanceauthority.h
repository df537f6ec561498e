#pragma once
// What the maintenance commands need from the authorisation card beyond the identity write:
// the first-generation card's maintenance command (80 F9) and the count of a counted card.
// The card layer implements it together with IdentityAuthority, so the CUP-key download after
// a maintenance command runs the identity write on the same card.
#include "identity/identityauthority.h"

#include <cstdint>
#include <string>
#include <vector>

class MaintenanceAuthority : public IdentityAuthority {
public:
    // First generation: the card's signed maintenance command for operation index (1..4), made
    // from the terminal's random number and identification text; command is what goes to the
    // terminal with 0xFE. False with the error text for an error box.
    virtual bool CardMaintenanceCommand(uint8_t index, const uint8_t random[8], const std::string& idText,
                                        std::vector<uint8_t>& command, std::string& error) = 0;
    // A counted card lost one use (after a successful operation).
    virtual void CardUsed() = 0;
};
