/*
 * Handles --camera-license. It parses the target and SSID, optionally reads the password from
 * standard input and checks the Wi-Fi credentials. It then opens a serial or TCP link to the
 * terminal and downloads the licence over it. Every run past parsing prints one JSON object on
 * standard output, and a failure also writes its error text to standard error.
 */
#include "app/cameralicensecommand.h"

#include "appdata/licensedownload.h"
#include "common/strings.h"
#include "link/commlink.h"
#include "link/portdiscovery.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

struct CAMERA_LICENSE_OPTIONS {
    std::string port;
    std::string host;
    uint32_t tcpPort = 0;
    std::string ssid;
    bool ssidGiven = false;
    bool passwordFromStdin = false;
};

void PrintUsage()
{
    std::fprintf(stderr, "usage: tdtool --camera-license (-p N | --tcp HOST:PORT) --ssid SSID [--password-stdin]\n");
}

bool ParseTcp(const std::string& value, CAMERA_LICENSE_OPTIONS& options)
{
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    options.host = value.substr(0, colon);
    options.tcpPort = static_cast<uint32_t>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
    // A non-numeric or zero port, such as "host:abc", parses as 0 and is refused.
    return options.tcpPort != 0;
}

bool ParseArguments(int argc, char** argv, CAMERA_LICENSE_OPTIONS& options)
{
    // Starts at 2 because argv[1] is the command word.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--password-stdin") {
            options.passwordFromStdin = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "-p") {
            // An all-digit value is a port number turned into a name; anything else is used as the
            // port name itself.
            options.port = value.find_first_not_of("0123456789") == std::string::npos
                               ? PortNameFromNumber(static_cast<unsigned>(std::atoi(value.c_str())))
                               : value;
            // A number with no port name, or an empty -p, is a usage error.
            if (options.port.empty())
                return false;
        } else if (option == "--tcp") {
            if (!ParseTcp(value, options))
                return false;
        } else if (option == "--ssid") {
            options.ssid = value;
            options.ssidGiven = true;
        } else {
            return false;
        }
    }
    // --ssid is required, and exactly one of -p and --tcp; giving both or neither is a usage
    // error.
    return options.ssidGiven && (options.port.empty() != options.host.empty());
}

void PrintResult(bool ok, const std::string& file, const std::string& error)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "result", ok ? "success" : "failure");
    if (ok)
        cJSON_AddStringToObject(object, "file", std::filesystem::path(file).filename().string().c_str());
    else
        cJSON_AddStringToObject(object, "error", error.c_str());
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(object);
}

} // namespace

int RunCameraLicenseCommand(int argc, char** argv)
{
    CAMERA_LICENSE_OPTIONS options;
    if (!ParseArguments(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    std::string password;
    // With no line to read the password stays empty.
    if (options.passwordFromStdin && !std::getline(std::cin, password))
        password.clear();
    // Drops the carriage return of a CRLF-terminated line.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();

    std::string error;
    std::string file;
    // The credentials are checked before any link is opened.
    bool ok = CheckLicenseWifi(options.ssid, password, error);
    if (ok) {
        COMM_LINK link{};
        // Serial links always run at 115200 baud.
        if (options.host.empty())
            LinkInitSerialByName(&link, options.port.c_str(), 115200);
        else
            LinkInitTcp(&link, options.host.c_str(), options.tcpPort);
        if (LinkOpen(&link) < 0) {
            // The error names the failing step by link kind: opening the port, or connecting over
            // TCP.
            error = LoadStr(options.host.empty() ? StringId::S_OPEN_PORT_FAILED : StringId::S_CONNECT_TO_POS_FAILED);
            ok = false;
        } else {
            ok = DownloadCameraLicense(&link, options.ssid, password, error, &file);
            LinkClose(&link);
        }
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", error.c_str());
    PrintResult(ok, file, error);
    return ok ? 0 : 1;
}
