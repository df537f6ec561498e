/*
 * Finds the camera licence file matching a terminal's Wi-Fi MAC and sends it to the terminal with
 * a chosen Wi-Fi name and password. DownloadCameraLicense checks both texts, handshakes to learn
 * whether compression is allowed, and reads the configuration for WMAC. It then looks up the file
 * with FindLicenseFile and transfers it with DownloadLicenseFile, turning each failure into an
 * error text. The transfer first announces the file's name, size and SHA-1, then sends the
 * contents block by block in offset order.
 */
#include "appdata/licensedownload.h"

#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/filecommands.h"
#include "commands/handshake.h"
#include "commands/terminalerror.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "common/toolhome.h"

#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kLicenseConfigTimeoutMs = 10000;

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

bool DownloadLicenseFile(COMM_LINK* link, bool compressionAllowed, const std::string& path,
                         const std::string& ssid, const std::string& password)
{
    std::vector<uint8_t> data;
    // The file command carries a 32-bit size, so larger files are refused before anything is sent.
    if (!ReadWholeFile(path, data) || data.size() > UINT32_MAX)
        return false;
    uint8_t sha1[kSha1Size];
    SHA1(data.data(), data.size(), sha1);
    // The name joins the file name, SSID and password with "_", and CheckLicenseWifi refuses
    // either text if it contains "_".
    const std::string name = std::filesystem::path(path).filename().string() + "_" + ssid + "_" + password;
    const uint32_t size = static_cast<uint32_t>(data.size());
    const int32_t begun = CmdBeginFile(link, kLicenseFileKind, name, size, sha1, nullptr);
    // A file the terminal already has counts as success without sending any block.
    if (begun == CMD_FILE_PRESENT)
        return true;
    if (begun != CMD_OK)
        return false;
    // Each block is kLicenseBlockSize bytes except the last, which takes the remainder. An empty
    // file sends no block and succeeds.
    for (uint32_t offset = 0; offset < size; offset += kLicenseBlockSize) {
        const uint32_t length = std::min(kLicenseBlockSize, size - offset);
        if (CmdFileBlock(link, compressionAllowed, offset, data.data() + offset, length, nullptr) != CMD_OK)
            return false;
    }
    return true;
}

std::string FindLicenseFile(const std::string& wifiMac)
{
    std::string mac;
    // Dashes and colons are dropped, so "00-11-22-33-44-55" becomes "001122334455", which gives
    // the suffix "_001122334455.lic".
    for (char c : wifiMac)
        if (c != '-' && c != ':')
            mac += c;
    mac = TrimBlanks(mac);
    if (mac.empty())
        return {};
    const std::string suffix = "_" + mac + ".lic";
    std::error_code ec;
    std::vector<std::string> names;
    // A missing or unreadable directory sets ec and yields no entries, so the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(ToolHomeFile("camera_licenses"), ec)) {
        const std::string name = entry.path().filename().string();
        // The match ignores case and needs at least one character before the suffix.
        if (entry.is_regular_file(ec) && name.size() > suffix.size() && EndsWithNoCase(name, suffix))
            names.push_back(entry.path().string());
    }
    // When several files match, the first in sorted path order is chosen.
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : names.front();
}

bool CheckLicenseWifi(const std::string& ssid, const std::string& password, std::string& errorText)
{
    // The checks use the trimmed texts, which are the values later put into the file name.
    if (TrimBlanks(ssid).find('_') != std::string::npos) {
        errorText = LoadStr(StringId::S_SSID_INVALID);
        return false;
    }
    if (TrimBlanks(password).find('_') != std::string::npos) {
        errorText = LoadStr(StringId::S_PASSWORD_INVALID);
        return false;
    }
    return true;
}

bool DownloadCameraLicense(COMM_LINK* link, const std::string& ssidText, const std::string& passwordText,
                           std::string& errorText, std::string* licenseFile)
{
    if (!CheckLicenseWifi(ssidText, passwordText, errorText))
        return false;
    const std::string ssid = TrimBlanks(ssidText);
    const std::string password = TrimBlanks(passwordText);
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    // Only the compression flag from the handshake is used afterwards.
    int32_t bias = LocalTimeBiasMinutes();
    if (CmdHandshake(link, &blockSize, &compression, &bias, nullptr) != CMD_OK) {
        errorText = LoadStr(StringId::S_HAND_SHAKE_FAILED);
        return false;
    }
    uint8_t block[kConfigAnswerCapacity];
    uint32_t length = sizeof block;
    if (CmdReadConfig(link, block, &length, kLicenseConfigTimeoutMs) != CMD_OK) {
        errorText = LoadStr(StringId::S_QUERY_FAILED);
        return false;
    }
    const std::string file = FindLicenseFile(ConfigValue(block, length, "WMAC"));
    if (file.empty()) {
        errorText = LoadStr(StringId::S_NO_FOUND_LICENSE);
        return false;
    }
    if (licenseFile)
        *licenseFile = file;
    if (!DownloadLicenseFile(link, compression != 0, file, ssid, password)) {
        // The terminal's reason, when one is reported, follows the failure text on a new line.
        const std::string reason = LastTerminalError();
        errorText = reason.empty() ? std::string(LoadStr(StringId::S_DOWNLOAD_FAILED))
                                   : StrPrintf("%s\r\n%s", LoadStr(StringId::S_DOWNLOAD_FAILED), reason.c_str());
        return false;
    }
    return true;
}
