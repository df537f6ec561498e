#pragma once
// The four card-authorised maintenance operations on a connected terminal (the page "密码清除"
// and btnCleanPSW1): PED unlock, password clear, CAPK clear and file-system format.
//
// RunMaintenance connects, handshakes and, holding the card lock, lets the card (first
// generation: the card's maintenance command, sent with 0xFE) or the authorisation server
// (second generation: the signed text, sent with 0xA2/0xA3/0xA4/0xA8) authorise the operation.
// The terminal gets nothing that the card or the server did not produce. When the server asks
// for it (DOWN_CUP "Y") the CUP key follows through the identity write step. The final text is
// shown through the owner as an information or error box and returned.
#include "auth/maintenanceauthority.h"
#include "common/stringids.h"

#include "link/commlink.h"

#include <cstdint>
#include <string>
#include <vector>

struct MAINTENANCE_OPERATION {
    int index;                  // 1..4, the card maintenance command's index
    const char* commandName;    // the command line's OPERATION
    StringId name;              // status while the terminal works
    StringId success;
    StringId failure;
    const char* serverCommand;  // second generation
    uint32_t v1TimeoutMs;       // first generation, 0xFE
    int right;                  // the card right that enables it (CARD_INFO::rights position)
};

// The operation of an index (1 PED unlock, 2 password clear, 3 CAPK clear, 4 format) or of a
// command-line name; null when unknown.
const MAINTENANCE_OPERATION* FindMaintenanceOperation(int index);
const MAINTENANCE_OPERATION* FindMaintenanceOperation(const std::string& commandName);

// Where the terminal is: a serial port ("COMn" or a device path) or a TCP address, reached as
// the identity write reaches it. With candidate ports (the automatic port) each is opened in
// turn and the first whose terminal answers the handshake is used; port and network are then
// not looked at.
struct MAINTENANCE_TARGET {
    bool network = false;
    std::string port;
    uint32_t baud = 115200;
    std::string host;
    uint32_t tcpPort = 0;
    std::vector<std::string> candidatePorts;
};

class MaintenanceOwner {
public:
    virtual ~MaintenanceOwner() = default;
    // Status panel 1 ("" clears it).
    virtual void MaintenanceStatus(const std::string& text) = 0;
    // The final information (error false) or error box.
    virtual void MaintenanceMessage(const std::string& text, bool error) = 0;
};

struct MAINTENANCE_RESULT {
    bool ok = false;            // the operation itself succeeded
    bool cupKeyAsked = false;   // the server asked for the CUP key
    bool cupKeyOk = false;      // ... and it was downloaded
    std::string text;           // the box's text
    std::string reason;         // why it failed, when known
    std::string chosenPort;     // the candidate port whose terminal answered
};

// stop (optional) ends the run at the next point where that is safe: while connecting, or
// before the card is asked; a running terminal command is not cut short.
MAINTENANCE_RESULT RunMaintenance(int index, const MAINTENANCE_TARGET& target, MaintenanceAuthority& authority,
                                  MaintenanceOwner& owner, const StopFlag* stop = nullptr);
