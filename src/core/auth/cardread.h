#pragma once
// Reading an authorisation card that has just been powered on in card.reader.
#include "auth/authcard.h"
#include "auth/authowner.h"

// First generation: files 0001, 0002 and 0003 of the card's application. Fills card.info
// (kind 1) and returns true; any status other than 90 00 or a file of the wrong length fails
// silently.
bool ReadFirstGenerationCard(AuthCard& card);

// Second generation: select, the PIN loop through the owner (its messages shown through the
// owner), the serial number and the card information from the server (command "0004").
// Fills card.info (kind 2 or 3) and card.pinTries. card.serverUnreachable tells a failure
// because the server could not be reached (the card itself was fine).
bool ReadSecondGenerationCard(AuthCard& card, AuthOwner& owner);

// The card information answer (the CARD element of a "0004" answer) applied to info: texts,
// rights from RIGHTS_SET, kind and typeText from CARD_TYPE. False for an unknown CARD_TYPE.
bool ApplyCardInformation(const std::string& cardElement, CARD_INFO& info);
