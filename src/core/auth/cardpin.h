#pragma once
// Changing the second-generation card's PIN ("修改卡片密码"): asks the owner for the current
// and new PIN, sends Change PIN and reports through the owner's message boxes. Returns true
// when the card took the new PIN. card.pinTries follows the card's answer.
#include "auth/authcard.h"
#include "auth/authowner.h"

bool ChangeCardPin(AuthCard& card, AuthOwner& owner);

// btnModifyPinPsw is enabled while a second-generation card in use has PIN tries left.
bool CardPinChangeAvailable(const AuthCard& card);
