#pragma once
// One identity write as the identity page and the headless command run it: connect and
// handshake, optionally set the clock and the battery identifier, the write step, the
// operator's log lines, the application-key download, the CSV log, the finish action after
// every attempt that passed the handshake, closing the link, and on success the automatic
// Bluetooth MAC and IMEI. It runs on a thread of its own; the owner hears about progress and
// the end through its calls, made from that thread.
#include "identity/identityauthority.h"
#include "identity/identitystatus.h"
#include "jobs/jobrequests.h"
#include "link/commlink.h"

#include <string>
#include <thread>
#include <vector>

struct IDENTITY_JOB {
    COMM_LINK link{};              // initialised by the caller (serial at 115200, or TCP)
    // Automatic port ("chkAutoCOM"): serial ports tried in turn at 115200 until one answers the
    // handshake, starting with the first; link is then set up for the answering one, whose
    // name goes to chosenPort. Empty: link is used as it is.
    std::vector<std::string> candidatePorts;
    std::string chosenPort;
    bool setTime = false;          // chkSetTime1
    bool batteryId = false;        // chkBatteryId: the first letter of the battery SN is sent
    std::string appId;             // APPID for the application-key download, "" for none
    bool advanceBmac = false;      // the Bluetooth MAC was written from the page
    bool advanceImei = false;      // the IMEI was written from the page
    S_SET_TERMINAL request;        // the checked fields; the job sets request.link
    StopFlag stop{0};

    // Results.
    bool handshakeOk = false;
    bool success = false;
    std::string resultText;        // the failure text ("" on success)
    std::string nextBluetoothMac;  // counters after a success ("" when not advanced or failed)
    std::string nextImei;
    std::vector<std::string> messages;   // counter and magnetic-head warnings for the operator
    std::string csvPath;           // the CSV file the row went to
    std::thread thread;
};

class IdentityJobOwner : public IdentityStatus {
public:
    // Posted last, from the job thread, after the link was closed.
    virtual void JobEnded(IDENTITY_JOB& job) = 0;
};

// The whole attempt on the calling thread; returns job.success.
bool RunIdentityJob(IDENTITY_JOB& job, IdentityAuthority* authority, IdentityStatus& status);

// Runs the attempt on the job's own thread; the owner's JobEnded follows. False when no thread
// could be created. WaitIdentityJob joins it (never from inside an owner call).
bool StartIdentityJob(IDENTITY_JOB& job, IdentityAuthority* authority, IdentityJobOwner& owner);
void WaitIdentityJob(IDENTITY_JOB& job);

// The operator's log line of one write.
std::string IdentityLogLine(const S_SET_TERMINAL& request, bool success);
