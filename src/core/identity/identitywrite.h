#pragma once
// The identity write step (message 1030): with the authorisation card held, the first-
// generation card or the second-generation server produces the signed identity data, the
// terminal gets it over request.link, and — when request.verify is set — the configuration is
// read back, compared, completed and reported (MES "snDown", label printer).
//
// The step runs on the calling thread and uses only request.link, so the terminal's last-error
// text it reports is the one of that link's commands even when several jobs run at once.
#include "identity/identityauthority.h"
#include "identity/identitystatus.h"
#include "jobs/jobrequests.h"

#include <string>

// true on success (outputs filled); false with request.error.
bool WriteTerminalIdentity(S_SET_TERMINAL& request, IdentityAuthority* authority, IdentityStatus& status);

// The download job's identity step: the write with the current authority, on the job's link
// and thread, reporting no status of its own (the job reports its step). mes serves the
// database checks when the request asks for them (one thread at a time, as every MES client).
bool WriteTerminalIdentityForJob(S_SET_TERMINAL& request, CMesCheck* mes = nullptr);

// The CUP-key rule: a serial of at least 9 characters decides (it must start with "000006");
// a shorter one keeps the current value.
bool CupKeyForSerial(const std::string& serial, bool current);

// The content of the SET element sent to the server, in its fixed order; an empty element asks
// the server to supply the value.
std::string BuildSetContent(const S_SET_TERMINAL& request, bool cupKey);

// The process-wide authority of the inserted card, set by whoever owns the card (the main
// window or a headless command); null while there is none.
void SetIdentityAuthority(IdentityAuthority* authority);
IdentityAuthority* CurrentIdentityAuthority();
