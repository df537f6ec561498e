#pragma once
// The command APDUs of both authorisation card generations and the helpers around them: the
// second generation's TLV form (tag of 2 bytes, length of 1, value) and PIN packing.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using CardApdu = std::vector<uint8_t>;

// First generation.
CardApdu ApduSelectFirstGeneration();                 // 00 A4 04 00 0B "ZEENNA-EGOE"
CardApdu ApduSelectFile(uint16_t file);              // 00 A4 00 00 02 file
CardApdu ApduReadBinary();                           // 00 B0 00 00 00
CardApdu ApduCardWrite(const uint8_t* block, size_t length);  // 80 F0 00 00 Lc block
CardApdu ApduCardWriteContinue(uint8_t k);           // 80 F0 00 k 00
CardApdu ApduOnlineChallenge();                      // 00 81 00 00 00
CardApdu ApduOnlineAnswer(const uint8_t hostRand[8], const uint8_t hostAuthCode[8],
                          uint8_t hostAuthRespCode);  // 00 83 00 00 11 ...

// Second generation.
inline constexpr uint16_t kTagCardSn = 0x7F02;
inline constexpr uint16_t kTagHolderName = 0x7F03;
inline constexpr uint16_t kTagPin = 0x7F05;
inline constexpr uint16_t kTagPinTries = 0x7F06;
inline constexpr uint16_t kTagNewPin = 0x7F07;

CardApdu ApduSelectSecondGeneration();               // 00 A4 04 00 0E "UXUTBD-CF-ZNHW"
CardApdu ApduVerifyPin(const std::array<uint8_t, 8>& pin);
CardApdu ApduChangePin(const std::array<uint8_t, 8>& oldPin, const std::array<uint8_t, 8>& newPin);
CardApdu ApduGetData(uint16_t tag);                  // 80 CA tag 00
CardApdu ApduAuthenticateRequest(const uint8_t digest[32]);
CardApdu ApduVerifyServerAnswer(const uint8_t digest[32], const uint8_t hostRand[8],
                                const uint8_t checksum[8]);

// A PIN of 1 to 16 decimal digits, padded on the right with "F" to 16 characters, as 8 bytes.
// False for anything else.
bool PackCardPin(const std::string& digits, std::array<uint8_t, 8>& packed);

// The data is exactly one TLV with the given tag; value gets its value.
bool ParseSingleTlv(const std::vector<uint8_t>& data, uint16_t tag, std::vector<uint8_t>& value);

// Remaining PIN tries from a failed verify or change answer: a status of 63 C0 or above carries
// them in the low 4 bits of SW2 (63 Cx); 69 83 (blocked) means none left. -1 when the status
// says nothing about them.
int PinTriesFromStatus(uint16_t sw);
