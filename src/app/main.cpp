// tdtool: the terminal download tool. main() chooses the language, then runs the main window
// (no arguments, or a single existing package) or the command line.
#include "batchconsole.h"
#include "cardcommand.h"
#include "commandline.h"
#include "consoleui.h"
#include "headlesshost.h"
#include "linkprobe.h"
#ifdef TDTOOL_HAVE_UI
#include "ui/shell/windowmain.h"
#endif

#include "common/settings.h"
#include "common/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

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
// With a display and message boxes on, the command-line download runs in the progress dialog.
void UseProgressDialog(HeadlessHost& host, int argc, char** argv)
{
    host.SetWindowDownload([argc, argv](PackageDocument& document, const CONSOLE_DOWNLOAD_OPTIONS& o) {
        PROGRESS_DIALOG_DOWNLOAD request;
        request.serialPort = o.serialPort;
        request.baudRate = o.baudRate;
        request.setClock = o.setClock;
        request.deleteAllApps = o.deleteAllApps;
        request.setCid = o.setCid;
        request.syncDatabase = o.syncDatabase;
        request.showResultBoxes = true;
        return RunDownloadWithProgressDialog(argc, argv, document, request);
    });
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0)
        return RunLinkProbe(argc, argv);

    LoadLanguage(ReadSettingText("Options", "Language", "ENG"));
    if (argc > 1 && std::strcmp(argv[1], "--card") == 0)
        return RunCardCommand(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);

#ifdef TDTOOL_HAVE_UI
    if (args.size() < 2 && DisplayAvailable())
        return RunMainWindow(argc, argv, args);
#endif
    ConsoleUi ui;
    PackageDocument document(ui);
    std::error_code ec;
    if (args.size() == 1 && std::filesystem::is_regular_file(args[0], ec)) {
        document.OpenPackage(args[0]);
        return 0;
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "tdtool: no display for the main window; see README for the command line\n");
        return 0;
    }

    CommandLineOptions options = ReadCommandLineOptions(args);
    if (options.batch)
        return RunBatchConsole(options, document, ui);
    HeadlessHost host(ui);
#ifdef TDTOOL_HAVE_UI
    if (DisplayAvailable() && options.messageBoxes == "1" && !options.tcpGiven)
        UseProgressDialog(host, argc, argv);
#endif
    int result = RunCommandLine(options, document, ui, host);
    if (options.exitWhenDone)
        WriteResultFile(result);
    // The exit status carries the low byte of the result code (-4 exits with 252).
    return result;
}
