#pragma once
#include "commandline.h"
#include "consoleui.h"

#include "consoledownload.h"

#include <cstdint>
#include <functional>
#include <string>

// The port name of -p: "3" and "COM3" (any letter case) both give "COM3".
std::string PortNameOf(const std::string& number);

// Why a -b rate is refused, with the rates that are offered.
std::string BaudRateRefusal(const std::string& rate);

// The command line's host when no window runs: the serial port and baud-rate lists are the
// ones the main window would show, and the download runs on the console.
class HeadlessHost : public CommandLineHost {
public:
    explicit HeadlessHost(ConsoleUi& ui);
    std::string SelectSerialPort(const std::string& number) override;
    std::string SelectBaudRate(const std::string& rate) override;
    void SetClockOption(bool setClock) override { setClock_ = setClock; }
    std::string SelectTcpTarget(const std::string& hostPort) override;
    void SetWaitLimit(int seconds) override { waitSeconds_ = seconds; }
    int RunDownload(PackageDocument& document) override;
    void ShowRefusal(const std::string& reason) override { ui_.ShowRefusal(reason); }
    void SetMessageBoxesEnabled(bool enabled) override { ui_.SetMessageBoxesEnabled(enabled); }
    int ErrorCount() const override { return ui_.ErrorCount(); }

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
    int waitSeconds_ = 0;
    WindowDownload windowDownload_;
};
