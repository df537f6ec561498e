#pragma once
// Text commands: XML texts for online authorisation (0xA0..0xA4, 0xA8), settings (0xA5),
// queries (0xA6), the end-of-operation notice (0xA7), application keys (0xA9..0xAB), barcode
// templates (0xB0..0xB6) and the battery identifier (0xC0). The texts themselves are built by
// the features that use them; these functions only carry them.
//
// Common answer checks: shorter than 2 bytes or a wrong code byte gives 2; a text or data
// answer larger than the caller's capacity gives 255. A text longer than a command's limit is
// not sent: the setting and barcode-template commands return its length (as the terminal
// protocol has it), the others 255.
#include "link/commlink.h"

#include <cstdint>
#include <string>

constexpr uint32_t kTextAnswerCapacity = 4096;
constexpr size_t kLongTextLimit = 8191;          // 0xA5, 0xB0..0xB6: texts must be shorter
constexpr size_t kIdentityWriteTextLimit = 23999;
constexpr size_t kShortTextLimit = 4095;         // 0xA2..0xA4, 0xA8, 0xC0

// The six options of the online-authorisation data read.
struct ONLINE_AUTH_OPTIONS {
    bool option1 = false;
    bool option2 = false;
    bool option3 = false;
    bool option4 = false;
    bool option5 = false;
    bool option6 = false;
};

// 0xA0: terminal data for online authorisation; the text must fit capacity with its NUL.
int32_t CmdOnlineAuthData(COMM_LINK* link, const ONLINE_AUTH_OPTIONS& options, std::string& text,
                          uint32_t capacity, uint32_t timeoutMs);
// 0xA1: "<POS>pos</POS><SET>set</SET><SIG>sig</SIG>", at least 9000 ms.
int32_t CmdOnlineIdentityWrite(COMM_LINK* link, const std::string& pos, const std::string& set,
                               const std::string& sig, uint32_t timeoutMs);
// 0xA2 ("0002"), 0xA3 ("0001"), 0xA4 ("0003"), 0xA8 ("0006"): "<POS>pos</POS><SIG>sig</SIG>",
// at least 9000 ms. An unknown operation gives 255 without sending.
int32_t CmdOnlineMaintenance(COMM_LINK* link, const std::string& operation, const std::string& pos,
                             const std::string& sig, uint32_t timeoutMs);
// The code of an online maintenance operation, 0 when unknown.
uint8_t OnlineMaintenanceCode(const std::string& operation);

// 0xA5 status form (at least 2000 ms) and text form (at least 9000 ms).
int32_t CmdSettingText(COMM_LINK* link, const std::string& text, uint32_t timeoutMs);
int32_t CmdSettingTextQuery(COMM_LINK* link, const std::string& text, std::string& answer,
                            uint32_t capacity, uint32_t timeoutMs);
// 0xA6: query text, at least 9000 ms.
int32_t CmdQueryText(COMM_LINK* link, const std::string& text, std::string& answer,
                     uint32_t capacity, uint32_t timeoutMs);
// 0xA7: sent only.
int32_t CmdEndOperation(COMM_LINK* link);

// 0xA9: application-key parameters; *length is the capacity of data on input.
int32_t CmdAppKeyParams(COMM_LINK* link, const std::string& text, uint8_t* data,
                        uint32_t* length, uint32_t timeoutMs);
// 0xAA: download an application key (not retried).
int32_t CmdAppKeyDownload(COMM_LINK* link, const std::string& text, uint32_t timeoutMs);
// 0xAB: confirm the application-key download (1000 ms, not retried).
int32_t CmdAppKeyConfirm(COMM_LINK* link);

// 0xB0..0xB6: code, text and NUL; the text after the status comes back in answer. At least
// 9000 ms, not retried.
int32_t CmdTextCommand(COMM_LINK* link, uint8_t code, const std::string& text, std::string& answer,
                       uint32_t timeoutMs);

// 0xC0: set the battery identifier, caller's time-out, retried.
int32_t CmdSetBatteryId(COMM_LINK* link, const std::string& text, uint32_t timeoutMs);
