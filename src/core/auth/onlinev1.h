#pragma once
// The first-generation online check: an online card must be approved by the server of settings
// section "Online Auth" (keys Address, Port) before each use. An offline card passes without a
// connection. Runs with the card lock held on the caller's thread.
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <string>

bool OnlineCheckV1(AuthCard& card, AuthOwner& owner, std::string& error);
