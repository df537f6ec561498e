#pragma once
#include "commandline.h"
#include "consoleui.h"

#include "consoledownload.h"

#include <cstdint>
#include <functional>
#include <string>

// The command line's host when no window runs: the serial port and baud-rate lists are the
// ones the main window would show, and the download runs on the console.
class HeadlessHost : public CommandLineHost {
public:
    explicit HeadlessHost(ConsoleUi& ui);
    bool SelectSerialPort(const std::string& number) override;
    bool SelectBaudRate(const std::string& rate) override;
    void SetClockOption(bool setClock) override { setClock_ = setClock; }
    bool SelectTcpTarget(const std::string& hostPort) override;
    int RunDownload(PackageDocument& document) override;

    // Runs serial downloads through a window (the progress dialog) instead of the console.
    using WindowDownload = std::function<int(PackageDocument&, const CONSOLE_DOWNLOAD_OPTIONS&)>;
    void SetWindowDownload(WindowDownload download) { windowDownload_ = std::move(download); }

private:
    ConsoleUi& ui_;
    std::string port_;
    uint32_t baudRate_ = 115200;
    bool setClock_ = false;
    std::string host_;
    uint32_t tcpPort_ = 0;
    bool useTcp_ = false;
    WindowDownload windowDownload_;
};
