/*
 * Gives the command line its serial-port, baud-rate and TCP choices for a run without a window and
 * starts the download. The constructor takes the port and rate from the settings file as defaults;
 * each Select method replaces a choice only when the value is accepted and otherwise returns a
 * refusal text, leaving the earlier choice. RunDownload copies the choices into
 * CONSOLE_DOWNLOAD_OPTIONS and hands them to the window download or the console download.
 */
#include "headlesshost.h"

#include "consoledownload.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "link/portdiscovery.h"
#include "link/serialport.h"

#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace {

bool PortIsListed(const std::string& name)
{
    // Asks for the port list again on each call.
    for (const SERIAL_PORT_INFO& port : ListSerialPorts())
        if (port.name == name)
            return true;
    return false;
}

// Without -p: the port of the settings file when it is still there, else the first listed.
std::string DefaultPort()
{
    std::string saved = ReadSettingText("Communication", "SerialPort", "");
    // A saved path beginning with / is still taken when it exists, even though it is not in the
    // list.
    if (!saved.empty() && (PortIsListed(saved) || (saved[0] == '/' && access(saved.c_str(), F_OK) == 0)))
        return saved;
    auto ports = ListSerialPorts();
    return ports.empty() ? std::string() : ports.front().name;
}

uint32_t DefaultBaudRate()
{
    std::string saved = ReadSettingText("Communication", "BaudRate", "");
    for (uint32_t offered : OfferedBaudRates())
        if (std::to_string(offered) == saved)
            return offered;
    return OfferedBaudRates().front();
}

} // namespace

std::string PortNameOf(const std::string& number)
{
    // E.g. "com12" gives "COM12" and "7" gives "COM7"; the prefix test ignores letter case.
    if (number.size() > 3 && strncasecmp(number.c_str(), "COM", 3) == 0)
        return "COM" + number.substr(3);
    return "COM" + number;
}

HeadlessHost::HeadlessHost(ConsoleUi& ui) : ui_(ui), port_(DefaultPort()), baudRate_(DefaultBaudRate())
{
}

std::string HeadlessHost::SelectSerialPort(const std::string& number)
{
    using enum StringId;
    // A device path is accepted wherever a port number is.
    if (!number.empty() && number[0] == '/') {
        if (access(number.c_str(), F_OK) != 0)
            return StrPrintf(LoadStr(S_CL_DEVICE_MISSING_FMT), number.c_str());
        port_ = number;
        return {};
    }
    std::string name = PortNameOf(number);
    if (PortIsListed(name)) {
        port_ = name;
        return {};
    }
    // An unlisted name that the Ports section maps to a device gets a refusal naming that device
    // instead of the unknown-port text.
    std::string device = ReadSettingText("Ports", name, "");
    if (!device.empty())
        return StrPrintf(LoadStr(S_CL_PORT_DEVICE_MISSING_FMT), name.c_str(), device.c_str());
    return StrPrintf(LoadStr(S_CL_UNKNOWN_PORT_FMT), name.c_str());
}

std::string BaudRateRefusal(const std::string& rate)
{
    std::string offered;
    for (uint32_t candidate : OfferedBaudRates())
        offered += (offered.empty() ? "" : ", ") + std::to_string(candidate);
    return StrPrintf(LoadStr(StringId::S_CL_BAD_RATE_FMT), rate.c_str(), offered.c_str());
}

std::string HeadlessHost::SelectBaudRate(const std::string& rate)
{
    for (uint32_t candidate : OfferedBaudRates()) {
        // Compares text, so only the exact decimal form matches: "115200" is taken, "0115200" is
        // refused.
        if (std::to_string(candidate) == rate) {
            baudRate_ = candidate;
            return {};
        }
    }
    return BaudRateRefusal(rate);
}

std::string HeadlessHost::SelectTcpTarget(const std::string& hostPort)
{
    std::string refusal = StrPrintf(LoadStr(StringId::S_CL_BAD_TCP_FMT), hostPort.c_str());
    // The last colon splits host from port; more than five characters after it are refused, e.g.
    // "h:123456" gives size - colon = 7.
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || !IsDecimalText(hostPort.substr(colon + 1)) ||
        hostPort.size() - colon > 6)
        return refusal;
    long port = std::strtol(hostPort.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535)
        return refusal;
    host_ = hostPort.substr(0, colon);
    tcpPort_ = static_cast<uint32_t>(port);
    useTcp_ = true;
    return {};
}

int HeadlessHost::RunDownload(PackageDocument& document)
{
    CONSOLE_DOWNLOAD_OPTIONS options;
    options.useTcp = useTcp_;
    options.host = host_;
    options.tcpPort = tcpPort_;
    options.serialPort = port_;
    options.baudRate = baudRate_;
    options.setClock = setClock_;
    options.deleteAllApps = document.DeleteAllApps();
    // syncDatabase follows the setting WriteAppLog, and writeAppLog follows the setting
    // WriteLocalAppLog.
    options.syncDatabase = ReadSettingBool("Task", "WriteAppLog", false);
    options.writeAppLog = ReadSettingBool("Task", "WriteLocalAppLog", false);
    options.waitSeconds = waitSeconds_;
    // A serial download with no port returns DOWNLOAD_FAILED before any job starts.
    if (!useTcp_ && port_.empty()) {
        ui_.ShowError(LoadStr(StringId::S_PLS_SELECT_PORT));
        return DOWNLOAD_FAILED;
    }
    // The window download is used for serial links only; TCP always runs on the console.
    if (windowDownload_ && !useTcp_)
        return windowDownload_(document, options);
    return RunConsoleDownload(document, options, ui_);
}
