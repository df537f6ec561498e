#pragma once
// The card poll (the window's tmCard handler, every 333 ms): notices a card that was taken
// out, and when no card is in use reads the first reader whose card is an authorisation card
// of either generation. Readers of the PC/SC download page are handed to the owner instead.
// A card the operator turned down (PIN cancelled, blocked, refused by the server) is not read
// again until it has been taken out; a card that failed because the server could not be
// reached is read again as soon as the server accepts connections (or when re-inserted).
#include "auth/authcard.h"
#include "auth/authowner.h"

// One poll under the card lock. True when the card state changed (always on the first poll)
// or force is set: the caller then applies the card to its window.
bool CardPoll(AuthCard& card, AuthOwner& owner, bool force);

// Same, restricted to the reader named readerName (any reader when empty); used by the command
// line, which waits for a card in a given reader.
bool CardPollReader(AuthCard& card, AuthOwner& owner, bool force, const std::string& readerName);
