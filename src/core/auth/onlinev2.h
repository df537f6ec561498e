#pragma once
// The second-generation online authorisation: every request is authenticated by the card and
// every answer verified by it, so the PC holds no key. The transport is TLS to the server of
// settings section "Online2 Auth" (keys Address, Port, CAFile); the server certificate is
// verified against the system store and the certificate or CA file named by CAFile.
//
// All calls run with the card lock held (AuthCard::Lock) on the caller's thread.
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <string>

// One request with card authentication: builds REQUEST from the command, TIME_BIAS, the card
// element (serial, holder name, and for a maintenance card the check value) and extraXml, runs
// ExchangeV2 and on success gives the content of RESPONSE in answer. When the server refused the
// request (RESP_CODE other than "00"), answer holds the content of its RESPONSE as well, so that
// the caller can pass the code and messages on; after any other failure it is empty. For command "0004" the
// CARD element holds only the serial number (and the check value when one was entered).
bool OnlineRequestV2(AuthCard& card, AuthOwner& owner, const std::string& command,
                     const std::string& extraXml, std::string& answer, std::string& error);

// The authenticated exchange: card authentication of the request, the TLS round trip, the
// RESP_CODE check (65/66/67 ask the owner for the card check value and repeat) and the card's
// verification of the answer. request is replaced by the server's answer. Cancelling the
// check-value dialog fails with an empty error.
bool ExchangeV2(AuthCard& card, AuthOwner& owner, std::string& request, std::string& error);
