#pragma once
// Records that a download job hands to its owner with a request. The owner performs the
// request on its own thread while the job waits, and may use the job's link meanwhile.
#include "link/commlink.h"

#include <cstdint>
#include <string>

struct THREAD_PARAM;

// Identity write request (customer identifier, full terminal identity, or VSIM data).
struct S_SET_TERMINAL {
    COMM_LINK* link = nullptr;
    bool setCid = false;
    bool verify = false;
    bool cupKey = false;
    bool downVsim = false;
    bool autoBmac = false;
    bool writeDb = false;
    std::string model;
    std::string serial;
    std::string orderId;
    std::string bluetoothMac;   // filled by a successful write
    std::string error;          // filled by a failed write
};

// Database record and daily log request of a finished file download.
struct S_SET_APP_LOG {
    THREAD_PARAM* job = nullptr;
    std::string errorText;      // filled by a failed request
};
