#pragma once
// Rules of the identity fields that do not depend on a model: the canonical MAC text, the
// IMEI check digit, and the automatic numbering of the Bluetooth MAC and the IMEI.
#include <string>
#include <string_view>

// Trims the text; twelve hexadecimal digits become six colon-separated pairs, a 17-character
// text of six colon-separated pairs is kept as it is. False (mac untouched) for anything else.
bool NormalizeMac(std::string_view text, std::string& mac);

// The Luhn digit of the first 14 digits of body ('\0' when body has fewer than 14 digits).
char ImeiCheckDigit(std::string_view body);

// Exactly 15 decimal digits whose last one is the check digit of the first 14.
bool ImeiIsValid(std::string_view imei);

// The Bluetooth MAC after current: the device part (last six hex digits) plus one, the OUI kept,
// colons between pairs when current had any. limit (colons removed) caps the result when it is
// 12 characters with a non-zero device part: a larger device part or another OUI fails.
// "" on failure.
std::string NextBluetoothMac(std::string_view current, std::string_view limit);

// The IMEI after current: its first 14 digits plus one, followed by the new check digit.
// limit, when not empty, is a valid IMEI whose first 14 digits the new body must not exceed.
// "" on failure.
std::string NextImei(std::string_view current, std::string_view limit);

// The text with every ':' removed.
std::string RemoveColons(std::string_view text);
