#pragma once
// The read-configuration job: one reading of a terminal's configuration per start. It opens
// its port at 115200 bit/s (status "打开端口失败!" and a new try every 100 ms while it cannot),
// handshakes ("握手失败！" and a new try after 100 ms), reads the configuration block, stores
// it in the row, reports model (TYPE), serial number (SN) and time with "查询成功!" and asks
// the page to select the row; with the row's print-label flag it then has the label printed.
// A failed read ends the job with "查询配置信息失败".
//
// A port whose device went away while it was open (a read or write error in the handshake) is
// closed, so that the job waits for the device to return instead of handshaking forever on a
// dead descriptor.
#include "appdata/portrowjob.h"

// Thread body; row.owner receives every report. Ends by clearing row.running.
void ReadConfigJobThread(PORT_PARAM* row);

// Time-out of the configuration read.
constexpr uint32_t kReadConfigJobTimeoutMs = 30000;
