#pragma once
// Checks of what the operator types or scans on the tamper page.
#include <optional>
#include <string>
#include <string_view>

#include "common/stringids.h"

// The identification code after trimming must be exactly 8 characters.
constexpr size_t kIdCodeLength = 8;
std::optional<StringId> CheckIdCode(std::string_view trimmed);

// QR data after trimming: not empty, and only standard Base64 characters (A-Z, a-z, 0-9, '+',
// '/', '=') plus tab, CR and LF, which scanners put between lines. URL-safe Base64 ('-', '_')
// is refused.
std::optional<StringId> CheckQrData(std::string_view trimmed);
bool IsBase64Text(std::string_view text);
