#pragma once
// The worker of one port of the PCBA station (TPCBADownThread).
//
// It opens the port at 115200 bit/s and switches the board into its PCBA test mode with framed
// commands: 0xF0 (handshake; the answer's command byte gives the key "PCBA_F0"), then 0xC1
// (switch; answer 0xC1 0x00 within 1000 ms), then 0xFA (end of the framed conversation). From
// then on it serves the board's text protocol: it answers "handshake", "language", "prod_num",
// "req" and "qstn" (asking the operator through the owner), shows "prompt", "fail" and
// "success" (reporting a passed board to the MES first when it has a client), and marks any
// other key as unrecognised. Every failure is shown on the port's row and retried: opening the
// port every 490 ms, the framed phase every second, reads continuously.
//
// Owner contract (calls come from the worker's thread):
//   workerStarted   "send" WM_USER+2 (1026): the row shows S_STARTED, clears process number
//                   and description, window colour.
//   workerStatus    "send" WM_USER+3 (1027): colour, status, process number, description; the
//                   status changes only when the new one is not empty.
//   askOperator     a yes / no / cancel box (yes PASS, no ERROR, cancel RETRY); the owner calls
//                   opened() as soon as its box is up so the next worker's box may open. An
//                   owner that cannot show a box answers Error.
//   workerResult    the board's end result (a notification, for logs and headless runs).
//   workerEnded     "post" WM_USER+1 (1025): the worker's thread has finished its loop.
#include "link/commlink.h"
#include "pcba/pcbapackage.h"
#include "pcba/pcbaprotocol.h"
#include "pcba/pcbaquestion.h"

#include <atomic>
#include <string>
#include <thread>

class CMesCheck;

constexpr unsigned kPcbaWmThreadEnded = 1025;    // WM_USER+1
constexpr unsigned kPcbaWmThreadStarted = 1026;  // WM_USER+2
constexpr unsigned kPcbaWmThreadStatus = 1027;   // WM_USER+3

enum class PcbaColour { Window, Red, Yellow, Lime };

struct PCBA_THREAD_MSG_PARAM {
    PcbaColour colour = PcbaColour::Window;
    std::string status;
    std::string processNo;
    std::string description;
};

// The outcome of one board: passed ("success" and, with a MES client, the report accepted) or
// not, with the board's text or the MES error.
struct PCBA_BOARD_RESULT {
    bool passed = false;
    std::string processNo;
    std::string value;      // the board's result text
    std::string error;      // the MES error when the report failed
};

class PcbaWorkerOwner {
public:
    virtual ~PcbaWorkerOwner() = default;
    virtual void workerStarted(const std::string& port) = 0;
    virtual void workerStatus(const std::string& port, const PCBA_THREAD_MSG_PARAM& message) = 0;
    virtual PcbaAnswer askOperator(const std::string& port, const PCBA_QUESTION& question,
                                   const PcbaBoxOpened& opened) = 0;
    virtual void workerEnded(const std::string& port) = 0;
    // The board's end result: "success" (after the MES report when there is one) or "fail".
    virtual void workerResult(const std::string& port, const PCBA_BOARD_RESULT& result) = 0;
};

struct PCBA_WORKER_PARAM {
    std::string port;        // "COMn" or a device path
    std::string itemsText;   // "battery,printer,"
    CMesCheck* mes = nullptr;// set when passed boards are reported (WriteDB); not owned
    int language = 0;        // the user interface's language (kLanguageEnglish or other)
};

class PcbaWorker {
public:
    PcbaWorker(PCBA_WORKER_PARAM param, PcbaWorkerOwner& owner);
    ~PcbaWorker();   // stops and joins
    PcbaWorker(const PcbaWorker&) = delete;
    PcbaWorker& operator=(const PcbaWorker&) = delete;

    void Start();
    void RequestStop() { stop_ = 1; }
    void Join();
    const std::string& Port() const { return param_.port; }

private:
    void Run();
    bool EnsureOpen();
    // One step of the framed phase; false after an error was shown.
    bool SwitchStep();
    bool SwitchToPcbaMode();
    void Handle(const PCBA_PACKAGE& package);
    void Reply(const std::string& key, const std::string& value);
    PcbaAnswer Ask(const std::string& text);
    void ReportSuccess(const std::string& value);
    void Show(PcbaColour colour, const std::string& status, const std::string& description);
    // Sleeps up to ms, returning early when stopped.
    void Pause(int ms);

    PCBA_WORKER_PARAM param_;
    PcbaWorkerOwner& owner_;
    COMM_LINK link_{};
    PcbaPackageReader reader_;
    std::string processNo_;
    std::string lastKey_;
    bool textMode_ = false;
    StopFlag stop_{0};
    std::thread thread_;
};
