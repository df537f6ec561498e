#pragma once
// The first-generation card's maintenance command: 80 F9 index 00 Lc with the data
// 08 | random (8) | n | identification text (n bytes). An answer of 252 data bytes or more
// means more follows: the same command is sent again and the answers are joined. The joined
// answers are the command the terminal gets with 0xFE.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr size_t kMaintenanceIdTextMax = 50;      // the terminal's text sent to the card
inline constexpr size_t kMaintenanceCommandMax = 1024;   // the terminal command's buffer
inline constexpr size_t kMaintenanceMoreFollows = 252;

// One card exchange: false when the transmission itself failed; otherwise data and the status
// word (SW1 << 8 | SW2) of the card's answer.
using MaintenanceTransmit =
    std::function<bool(const std::vector<uint8_t>& apdu, std::vector<uint8_t>& data, uint16_t& sw)>;

// The APDU; false when the text is too long for Lc (n + 10 must not exceed 255).
bool BuildCardMaintenanceApdu(uint8_t index, const uint8_t random[8], const std::string& idText,
                              std::vector<uint8_t>& apdu);

// Runs the exchange. Errors: transmission failure "卡片异常，请检查卡片。", 69 86 "无操作权限.",
// any other status "卡片返回数据错。", more than 1024 bytes "程序缓冲区错误。".
bool RunCardMaintenanceCommand(const MaintenanceTransmit& transmit, uint8_t index, const uint8_t random[8],
                               const std::string& idText, std::vector<uint8_t>& command, std::string& error);
