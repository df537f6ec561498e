#pragma once
// Reads the QR code of a picture file through an external decoder program, started with an
// argument vector: PROGRAM --raw -q PICTURE (the interface of zbarimg from Debian's zbar-tools,
// which prints the decoded text and exits 0 when it found a code).
//
// The program is the setting "Tamper Auth"/"QrDecoder" (default "zbarimg", searched in PATH).
#include <string>

inline constexpr const char* kQrDecoderSection = "Tamper Auth";
inline constexpr const char* kQrDecoderKey = "QrDecoder";
inline constexpr const char* kQrDecoderDefault = "zbarimg";

// The decoder program named in the settings.
std::string QrDecoderProgram();

// The decoded text with trailing blanks removed. False with a message when the decoder is
// missing (naming the package to install), fails, finds no code, or prints text that is not
// standard Base64.
bool DecodeQrPicture(const std::string& program, const std::string& picture, std::string& text,
                     std::string& error);
