/*
 * Pure text rules for the identity fields: MAC normalisation, IMEI check-digit validation, and the
 * next Bluetooth MAC or IMEI after a write, each bounded by an optional limit.
 */
#include "identity/identityrules.h"

#include "common/textutil.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace {

bool IsHexDigits(std::string_view text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

// Colons sit at every index i with i % 3 == 2, e.g. "00:11:22:AA:BB:CC".
bool IsColonPairs(std::string_view text)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool colonPlace = i % 3 == 2;
        char c = text[i];
        if (colonPlace ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string WithColons(std::string_view twelve)
{
    std::string out;
    for (size_t i = 0; i < twelve.size(); ++i) {
        if (i > 0 && i % 2 == 0)
            out += ':';
        out += twelve[i];
    }
    return out;
}

bool ParseDecimal(std::string_view digits, uint64_t& value)
{
    // At most 18 digits, so the value always fits in 64 bits.
    if (!IsDecimalText(digits) || digits.size() > 18)
        return false;
    value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return true;
}

} // namespace

std::string RemoveColons(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c != ':')
            out += c;
    return out;
}

bool NormalizeMac(std::string_view text, std::string& mac)
{
    std::string trimmed = TrimBlanks(text);
    if (trimmed.size() == 12 && IsHexDigits(trimmed)) {
        mac = WithColons(trimmed);
        return true;
    }
    if (IsColonPairs(trimmed)) {
        mac = trimmed;
        return true;
    }
    return false;
}

// Luhn digit over the first 14 digits, doubling those at odd indexes; returns '\0' when they are
// not 14 decimal digits. For "49015420323751" the sum is 52, giving '8'.
char ImeiCheckDigit(std::string_view body)
{
    if (body.size() < 14 || !IsDecimalText(body.substr(0, 14)))
        return '\0';
    int sum = 0;
    for (size_t i = 0; i < 14; ++i) {
        int digit = body[i] - '0';
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool ImeiIsValid(std::string_view imei)
{
    return imei.size() == 15 && IsDecimalText(imei) && imei[14] == ImeiCheckDigit(imei);
}

std::string NextBluetoothMac(std::string_view current, std::string_view limit)
{
    std::string trimmed = ToUpperAscii(TrimBlanks(current));
    bool hadColons = trimmed.find(':') != std::string::npos;
    std::string mac = RemoveColons(trimmed);
    if (mac.size() != 12 || !IsHexDigits(mac))
        return "";
    const std::string oui = mac.substr(0, 6);
    // Only the lower 24 bits are incremented; past FFFFFF there is no next MAC. Example:
    // "00:11:22:AA:BB:FF" gives "00:11:22:AA:BC:00", keeping the colon style of the input.
    uint32_t device = static_cast<uint32_t>(std::stoul(mac.substr(6), nullptr, 16)) + 1;
    if (device > 0xFFFFFF)
        return "";
    std::string end = ToUpperAscii(RemoveColons(TrimBlanks(limit)));
    if (end.size() == 12 && IsHexDigits(end)) {
        uint32_t endDevice = static_cast<uint32_t>(std::stoul(end.substr(6), nullptr, 16));
        // A malformed limit, or one whose device part is zero, imposes nothing. Otherwise the next
        // MAC must stay at or below the limit and share its first six digits.
        if (endDevice != 0 && (device > endDevice || end.substr(0, 6) != oui))
            return "";
    }
    char devicePart[7];
    std::snprintf(devicePart, sizeof devicePart, "%06X", device);
    std::string next = oui + devicePart;
    return hadColons ? WithColons(next) : next;
}

std::string NextImei(std::string_view current, std::string_view limit)
{
    uint64_t body = 0;
    if (current.size() < 14 || !ParseDecimal(current.substr(0, 14), body))
        return "";
    ++body;
    if (body > 99999999999999ULL)
        return "";
    if (!limit.empty()) {
        uint64_t end = 0;
        // The limit must itself be a valid IMEI, and the new body is compared with the limit's
        // body (limit / 10). Example: "490154203237518" becomes "490154203237526".
        if (!ImeiIsValid(limit) || !ParseDecimal(limit, end) || body > end / 10)
            return "";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%014" PRIu64, body);
    return std::string(text) + ImeiCheckDigit(text);
}
