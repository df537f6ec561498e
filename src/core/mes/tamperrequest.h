#pragma once
// One remote tamper-authorisation request: what the tamper page hands to the authorisation
// (window message 1041 in the original design) and what comes back.
#include <functional>
#include <string>

struct PEDUnlockRemoteAuth {
    std::string idCode;       // identification code the terminal shows (in; out: as the server has it)
    std::string unlockCode;   // out
    std::string sn;           // terminal serial number, out
    std::string uploadData;   // Base64 data of the terminal's QR code
    std::string error;        // out; empty on success
    bool useIdCode = true;    // true: online request with idCode; false: offline with uploadData
};

// Performs one request; true when it succeeded (error left empty).
using TamperAuthoriser = std::function<bool(PEDUnlockRemoteAuth&)>;
