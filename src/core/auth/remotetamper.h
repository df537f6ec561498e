#pragma once
// The remote tamper authorisation (window message 1041 of the original design): the terminal's
// identification code (online) or its QR-code data (offline) goes to the second-generation
// server as command "0008"; the answer gives the terminal's serial number and the unlock code.
#include "auth/maintenance.h"
#include "identity/identityauthority.h"
#include "mes/tamperrequest.h"

// Fills request.sn, request.idCode and request.unlockCode on success; otherwise request.error.
// An empty code or data gives "异常数据" without contacting the server.
bool RemoteTamperAuth(IdentityAuthority& authority, MaintenanceOwner& owner, PEDUnlockRemoteAuth& request);
