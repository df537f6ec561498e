#pragma once
// The application-key job: serves the key requests that the application on a terminal sends
// over the application-data exchange (appcomm.h), one thread per port row.
//
// Each pass (every 10 ms, and every 200 ms of waiting for a request) reports the row and then
// serves at most one request:
//   0     hello: answered with result 0; the row shows "握手中...".
//   1     key request: the terminal's data (TERM_TYPE, SN, PN or TERM_ID, APP_ID inside POS)
//         goes to the server as "0005"; the server's answer is relayed to the terminal with
//         the result; a delivered key is written to the key log.
//   2     which APPID: answered with the row's selected identifier.
//   3     key confirmation: relayed to the server as "0007"; nothing is answered or logged.
//   9999  pause: answered, then the port is closed and reopened MSECONDS + 200 ms later.
// A failed pass shows its state's text (AppKeyStateText) and the job goes on: a port that
// cannot be opened is tried again after 100 ms, a read or write error closes the port for a
// fresh open. The job ends when the page clears the run flag, with "停止".
#include "appdata/portrowjob.h"

#include <string>

// Job states: the result of one pass, also the RESP_CODE of a response where one is sent.
enum : int {
    APPKEY_DONE = 0,
    APPKEY_UNKNOWN_COMMAND = 1,
    APPKEY_SERVER_REFUSED = 2,
    APPKEY_OPEN_FAILED = 3,
    APPKEY_NOT_CONNECTED = 4,
    APPKEY_NO_REQUEST = 6,
    APPKEY_DATA_INVALID = 7,
    APPKEY_COMM_ERROR = 8,
    APPKEY_APPID_DIFFERS = 10,
    APPKEY_APPID_MISSING = 11,
    APPKEY_NO_SN = 12,
};

// The row text of a failed state (not 0, 2 or 6): "未知指令", "打开端口失败!", ... "其它错误".
std::string AppKeyStateText(int state);

// The server operations of the key request and of the confirmation.
constexpr const char* kAppKeyRequestOperation = "0005";
constexpr const char* kAppKeyConfirmOperation = "0007";

// Thread body; row.owner receives every report, row.keyLogLock guards the key log.
void AppKeyJobThread(PORT_PARAM* row);
