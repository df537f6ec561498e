#pragma once
// The application-key exchange for a single terminal, on a link that is already open (the
// identity write uses it when an APPID is chosen there): the terminal's key parameters (0xA9)
// go to the online server as "0005", the server's answer goes to the terminal (0xAA), the
// server confirms with "0007", the key is logged and the terminal told that it is done (0xAB).
#include "link/commlink.h"

#include <mutex>
#include <string>

// The program around the exchange: the online server and the status line.
class AppKeyForOneHost {
public:
    virtual ~AppKeyForOneHost() = default;
    // As the row jobs' server request: body is replaced by the server's answer; 1 on success.
    virtual int ServerRequest(std::string& body, const std::string& operation) = 0;
    virtual void ShowStatus(const std::string& text) {}
};

constexpr uint32_t kAppKeyParamsCapacity = 2048;
constexpr uint32_t kAppKeyParamsTimeoutMs = 2000;
constexpr uint32_t kAppKeyDownloadTimeoutMs = 9000;

// True on success. resultText is "应用密钥下载: " followed by the terminal's TYPE, SN, PN and
// APPID and "成功", or by "下载失败，原因：" and the reason ("失败" alone when none is known).
// The 0007 confirmation carries the terminal's key parameters again, as 0xAA answers with a
// status only. logLock guards the key log shared with the row jobs.
bool DownloadAppKeyForOne(COMM_LINK* link, const std::string& appId, AppKeyForOneHost& host,
                          std::mutex& logLock, std::string& resultText);
