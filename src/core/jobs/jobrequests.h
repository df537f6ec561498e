#pragma once
// Records that a download job hands to its owner with a request. The owner performs the
// request on its own thread while the job waits, and may use the job's link meanwhile.
#include "link/commlink.h"

#include <cstdint>
#include <string>

struct THREAD_PARAM;

// Identity write request (customer identifier, full terminal identity, or VSIM data). The
// caller fills the inputs; the write step fills the outputs and overwrites the MACs with the
// values it wrote (allocated ones included).
class CMesCheck;
constexpr uint32_t kTerminalInfoCapacity = 4096;

struct S_SET_TERMINAL {
    COMM_LINK* link = nullptr;
    bool setCid = false;
    bool verify = false;            // read the configuration back and compare after writing
    bool cupKey = false;            // 1 on entry from the pages; the second-generation flow decides
    bool downVsim = false;
    bool autoBmac = false;          // the server allocates the Bluetooth MAC
    bool autoMac1 = false;
    bool autoMac2 = false;
    bool writeDb = false;
    bool syncAuthPubKey = false;
    bool printLabel = false;
    bool boardOnly = false;         // "主板散件": board without battery
    int finishAction = 0;           // 0 none, 1 power off, 2 restart (sent by the caller)
    std::string model;
    std::string custom;
    std::string serial;
    std::string pn;
    std::string mac1;
    std::string mac2;
    std::string bluetoothMac;       // bmac: in, and the value written (allocated) out
    std::string btName;
    std::string umsCsn;
    std::string fid;
    std::string payUrl;
    std::string barcodeSolution;
    std::string barcodeProvider;
    std::string barcodeHash;
    std::string orderId;
    std::string batterySn;
    std::string checkFid;
    std::string imei;
    std::string umsCode;
    std::string simId;
    std::string activationUrl;
    CMesCheck* mes = nullptr;
    std::string customerName;       // out: the card's customer name
    std::string cid;                // out: the customer identifier written
    std::string mesOrderId;         // out: work order returned by the MES check
    std::string info;               // out: the configuration block read back (NUL-separated)
    std::string error;              // filled by a failed write
};

// Database record and daily log request of a finished file download.
struct S_SET_APP_LOG {
    THREAD_PARAM* job = nullptr;
    std::string errorText;      // filled by a failed request
};
