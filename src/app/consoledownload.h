#pragma once
// One download of the open package without a window: the job runs on its own thread while
// this thread shows its progress on standard error, and Ctrl-C stops it.
#include "consoleui.h"
#include "package/packagedocument.h"

#include <cstdint>
#include <string>

struct CONSOLE_DOWNLOAD_OPTIONS {
    // Serial: a port name (COMn) or device path with its bit rate; TCP: host and port.
    bool useTcp = false;
    std::string serialPort;
    uint32_t baudRate = 115200;
    std::string host;
    uint32_t tcpPort = 0;
    bool setClock = false;
    bool deleteAllApps = false;
    bool setCid = false;
    bool syncDatabase = false;
    bool writeAppLog = false;
    int finishAction = 0;
    int waitSeconds = 0;    // give up when no terminal answered within this time (0: never)
};

// Runs the download and returns its outcome: 0 succeeded, 1 failed, 2 stopped. The result
// is reported on standard error while message boxes are enabled.
int RunConsoleDownload(PackageDocument& document, const CONSOLE_DOWNLOAD_OPTIONS& options,
                       ConsoleUi& ui);
