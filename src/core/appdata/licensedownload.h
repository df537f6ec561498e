#pragma once
// The camera licence: a file "camera_licenses/<anything>_<Wi-Fi MAC>.lic" in the tool's home,
// chosen by the terminal's Wi-Fi MAC and downloaded to it as a licence file (kind 8) whose
// terminal name carries the Wi-Fi SSID and password the camera is to use.
#include "link/commlink.h"

#include <string>

constexpr uint8_t kLicenseFileKind = 8;
constexpr uint32_t kLicenseBlockSize = 500;

// Sends the file: size and SHA-1 of the whole file, terminal name "<file name>_<ssid>_<password>",
// then blocks of 500 bytes (compressed where allowed and worthwhile). False on any failure
// (a terminal that already holds the file counts as success).
bool DownloadLicenseFile(COMM_LINK* link, bool compressionAllowed, const std::string& path,
                         const std::string& ssid, const std::string& password);

// The first licence file (in name order) for a Wi-Fi MAC as the terminal reports it ("-" and
// ":" removed, blanks trimmed); empty when none. Names are matched ignoring letter case, as
// the licence files come from systems whose file names ignore it.
std::string FindLicenseFile(const std::string& wifiMac);

// The SSID and password as the terminal's file name carries them: trimmed, and refused (false
// with "SSID不符合规则" or "PASSWORD不符合规则") when one contains the separator "_".
bool CheckLicenseWifi(const std::string& ssid, const std::string& password, std::string& errorText);

// The whole download on an opened, not yet handshaken link: checks of SSID and password,
// handshake, configuration read (WMAC), the file search and the download. False with the
// message to show ("SSID不符合规则", "握手失败！", "查询失败!", "没有找到LICENSE文件", or the
// download failure with its reason). licenseFile (optional) receives the file chosen.
bool DownloadCameraLicense(COMM_LINK* link, const std::string& ssid, const std::string& password,
                           std::string& errorText, std::string* licenseFile = nullptr);
