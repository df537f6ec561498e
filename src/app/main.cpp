// tdtool: the terminal download tool. main() chooses the language, then runs a headless command
// (first argument "--probe", "--list", ...), the main window (no arguments, or a single
// existing package) or the command line.
#include "appkeycommand.h"
#include "barcodecommand.h"
#include "batchconsole.h"
#include "cameralicensecommand.h"
#include "cardcommand.h"
#include "commandline.h"
#include "consoleui.h"
#include "headlesscommand.h"
#include "headlesshost.h"
#include "identitycommand.h"
#include "pcbacommand.h"
#include "q7command.h"
#include "pcscdownloadcommand.h"
#include "linkprobe.h"
#include "maintenancecommand.h"
#include "packagelisting.h"
#include "paramscommand.h"
#include "tampercommand.h"
#include "trustservercommand.h"
#include "readconfigcommand.h"
#include "usage.h"
#include "usbbootcommand.h"
#include "workbookcommands.h"
#include "yc3121command.h"
#ifdef TDTOOL_HAVE_UI
#include "ui/shell/windowmain.h"
#endif

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

// Commands that run without the window, chosen by the first argument. A new command adds
// one line here (its function in a file of its own under src/app); --help lists them.
constexpr HEADLESS_COMMAND kHeadlessCommands[] = {
    {"--probe", "(COMn | /dev/PATH) [RATE] | --tcp HOST:PORT",
     "handshake with one terminal and print its answer", RunLinkProbe},
    {"--card", "[--pin-stdin] [--wait SECONDS]",
     "wait for an authorisation card, read it and print it as JSON", RunCardCommand},
    {"--trust-auth-server", "[--yes]",
     "show the authorisation server's certificate and pin it in CAFile once confirmed (--yes off a terminal)",
     RunTrustServerCommand},
    {"--list", "PACKAGE [--json]", "print a package's version, digest and files", RunPackageListing},
    {"--params-show", "PACKAGE", "the package's application parameter files as JSON",
     RunParamsShow},
    {"--params-set", "PACKAGE [--output OUT.pkg] FILE:NAME=VALUE...",
     "set application parameters and save the package", RunParamsSet},
    {"--read-config", "(-p N | --tcp HOST:PORT) [-b RATE] | --mes SN",
     "read one terminal's configuration and print it as JSON", RunReadConfigCommand},
    {"--camera-license", "(-p N | --tcp HOST:PORT) --ssid SSID [--password-stdin]",
     "download one terminal's camera licence (chosen by its Wi-Fi MAC) with the camera's Wi-Fi; JSON result",
     RunCameraLicenseCommand},
    {"--app-key", "-p N [--appid ID] [--pin-stdin] [--card-wait SECONDS] [--wait SECONDS]",
     "serve one terminal's application-key download with the authorisation card, result as JSON", RunAppKeyCommand},
    {"--write-identity", "(-p N | --tcp HOST:PORT) [-b RATE] --field NAME=VALUE ... [--pin-stdin] [--card-wait SECONDS]",
     "write one terminal's identity with the authorisation card and print the result as JSON", RunIdentityCommand},
    {"--pcba", "[--filter TEXT] [--items LIST] [--write-db] [--count N]",
     "test PCBA boards on the serial ports, one JSON line per board result", RunPcbaCommand},
    {"--pcsc-download", "APDUFILE [--start-num N] [--wait SECONDS]",
     "write an APDU file into the chips of the TMC THM36 PC/SC readers, one JSON line per reader", RunPcscDownloadCommand},
    {"--workbook-dump", "FILE [--sheet N]", "print a sheet of a .xls, .xlsx or .csv file as CSV", RunWorkbookDump},
    {"--workbook-convert", "IN OUT", "write a .csv, .xls or .xlsx file as a .xls workbook, every cell as text",
     RunWorkbookConvert},
    {"--yc3121", "IMAGE -p N [--wait SECONDS]", "flash a signed image into the YC3121 chip on one port", RunYc3121Command},
    {"--q7", "(-p N | --batch FILE) [--cert-dir DIR] [--time | --time-value YYYYMMDDHHmmss] [--clear NAME] "
              "[NAME=VALUE ...]",
     "send merchant parameters to Q7 barcode devices, one or a workbook of rows, result as JSON", RunQ7Command},
    {"--maintenance", "OPERATION (-p N | --tcp HOST:PORT) [-b RATE] [--pin-stdin] [--card-wait SECONDS] [--yes]",
     "clear-password, ped-unlock, clear-capk or format with the authorisation card; JSON result", RunMaintenanceCommand},
    {"--tamper", "[--id-code CODE]... [--qr PICTURE]... [--qr-data BASE64]... [--export FILE] [--pin-stdin] [--card-wait SECONDS]",
     "remote tamper authorisation with the authorisation card; one JSON line per request", RunTamperCommand},
    {"--usb-boot", "IMAGE [--library PATH] [--device NAME]... [--count N] [--wait SECONDS] [--erase-mpu] "
                   "[--card] [--card-wait SECONDS] [--pin-stdin]",
     "flash a boot or kernel image into USB boot devices, one JSON line per device", RunUsbBootCommand},
    {"--barcode", "(-p N | --tcp HOST:PORT) [--template FILE.bcd]... [--refresh] [--records WORKBOOK [--record N]] ...",
     "download templates, keys and logo to one barcode template device; JSON result", RunBarcodeCommand},
    {"--barcode-batch", "--records WORKBOOK [--template FILE.bcd]... [--export pem|cer] ...",
     "serve workbook records to barcode template devices on the serial ports; one JSON line per device",
     RunBarcodeBatchCommand},
};

// A window can be shown: an X or Wayland display, or a Qt platform chosen explicitly.
bool DisplayAvailable()
{
#ifdef TDTOOL_HAVE_UI
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
#endif
    return false;
}

#ifdef TDTOOL_HAVE_UI
// A display on which a box can be clicked. Qt's "offscreen" and "minimal" platforms draw
// nowhere: a modal box there would wait for ever, so they never get one.
bool ClickableDisplay()
{
    if (!DisplayAvailable())
        return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? std::string(platform).substr(0, std::string(platform).find(':')) : "";
    return name != "offscreen" && name != "minimal";
}

// Boxes of the command-line run: wanted (-m 1) and where someone can close them.
bool RunBoxes(const CommandLineOptions& options)
{
    return MessageBoxesWanted(options) && ClickableDisplay();
}

// With a display the command-line serial download runs in the progress dialog, its result
// boxes shown while message boxes are on.
void UseProgressDialog(HeadlessHost& host, int argc, char** argv, bool resultBoxes)
{
    host.SetWindowDownload([argc, argv, resultBoxes](PackageDocument& document, const CONSOLE_DOWNLOAD_OPTIONS& o) {
        PROGRESS_DIALOG_DOWNLOAD request;
        request.serialPort = o.serialPort;
        request.baudRate = o.baudRate;
        request.setClock = o.setClock;
        request.deleteAllApps = o.deleteAllApps;
        request.setCid = o.setCid;
        request.syncDatabase = o.syncDatabase;
        request.showResultBoxes = resultBoxes;
        return RunDownloadWithProgressDialog(argc, argv, document, request);
    });
}
#endif

#ifdef TDTOOL_HAVE_UI
COMMAND_LINE_WINDOW WindowAfter(const CommandLineOptions& options, int result, const ConsoleUi& ui)
{
    COMMAND_LINE_WINDOW start;
    if (result != RESULT_OPEN_FAILED)
        start.package = options.package;
    if (options.portGiven)
        start.serialPort = options.port.rfind('/', 0) == 0 ? options.port : PortNameOf(options.port);
    if (options.baudRateGiven)
        start.baudRate = options.baudRate;
    start.setClock = options.setClock;
    start.deleteAllApps = options.deleteAllApps;
    start.resultCode = result;
    if (RunBoxes(options))
        start.refusals = ui.Refusals();
    return start;
}
#endif

// The build-and-download command line (and the window when no options are given).
int RunOptions(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ec;
    const bool openOnly = args.size() == 1 && std::filesystem::is_regular_file(args[0], ec);
    // A single word that is no file is ignored (the window starts); options are checked.
    const bool hasOptions = args.size() > 1 || (args.size() == 1 && !openOnly && args[0].rfind('-', 0) == 0);
    CommandLineOptions options = hasOptions ? ReadCommandLineOptions(args) : CommandLineOptions{};
    if (!options.error.empty())
        return RefuseCommandLine(options.error);
#ifdef TDTOOL_HAVE_UI
    if (args.size() < 2 && DisplayAvailable())
        return RunMainWindow(argc, argv, args);
#endif
    ConsoleUi ui;
    PackageDocument document(ui);
    if (openOnly) {
        document.OpenPackage(args[0]);
        return 0;
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "tdtool: no display for the main window; see tdtool --help\n");
        return 0;
    }
    if (options.batch)
        return RunBatchConsole(options, document, ui);
    HeadlessHost host(ui);
#ifdef TDTOOL_HAVE_UI
    // With -e -m 0 a station runs unattended: the download stays on the console. Otherwise
    // the window is there anyway (or the boxes are wanted), so the dialog shows the download.
    if (DisplayAvailable() && !options.tcpGiven && (MessageBoxesWanted(options) || !options.exitWhenDone))
        UseProgressDialog(host, argc, argv, RunBoxes(options));
#endif
    int result = RESULT_FAILED;
    try {
        result = RunCommandLine(options, document, ui, host);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tdtool: %s\n", StrPrintf(LoadStr(StringId::S_CL_ERROR_FMT), error.what()).c_str());
    }
    if (options.exitWhenDone) {
        bool written = WriteResultFile(result);
#ifdef TDTOOL_HAVE_UI
        // With boxes on, a refusal is also shown in a box where one can be closed; the result is
        // already written. With -m 0 the run ends with the reason on standard error only.
        if (RunBoxes(options) && !ui.Refusals().empty())
            ShowRefusalBox(argc, argv, ui.Refusals());
#endif
        return written ? result : RESULT_FAILED;
    }
#ifdef TDTOOL_HAVE_UI
    // Without -e the window takes over; the exit code comes when it closes.
    if (DisplayAvailable())
        return RunMainWindowAfterCommandLine(argc, argv, WindowAfter(options, result, ui));
#endif
    // The exit status carries the low byte of the result code (-4 exits with 252).
    return result;
}

const HEADLESS_COMMAND* FindHeadlessCommand(const char* name)
{
    for (const HEADLESS_COMMAND& command : kHeadlessCommands)
        if (std::strcmp(name, command.name) == 0)
            return &command;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        LoadLanguage(ReadSettingText("Options", "Language", "ENG"));
        if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
            PrintUsage(stdout, kHeadlessCommands);
            return 0;
        }
        if (argc > 1 && !std::strcmp(argv[1], "--version")) {
            PrintVersion(stdout);
            return 0;
        }
        // Settings, logs and the device library come from the home: without a folder no one
        // else can change, nothing runs.
        if (const std::string problem = ToolHomeProblem(); !problem.empty()) {
            std::fprintf(stderr, "tdtool: no private folder for settings and logs: %s\n", problem.c_str());
            return 1;
        }
        if (const HEADLESS_COMMAND* command = argc > 1 ? FindHeadlessCommand(argv[1]) : nullptr)
            return command->run(argc, argv);
        return RunOptions(argc, argv);
    } catch (const std::exception& error) {
        // Nothing may end the program without its reason: the message and -1.
        std::fprintf(stderr, "tdtool: %s\n", StrPrintf(LoadStr(StringId::S_CL_ERROR_FMT), error.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "tdtool: %s\n", StrPrintf(LoadStr(StringId::S_CL_ERROR_FMT), "unknown exception").c_str());
    }
    return RESULT_FAILED;
}
