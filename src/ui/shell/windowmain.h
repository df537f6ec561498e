#pragma once
// Entry points of the program's windows, for main().
#include <cstdint>
#include <string>
#include <vector>

class PackageDocument;

// Runs the main window: creates the application object and the window, opens the package
// when args is exactly one existing file (the ".pkg" association's open command), runs the
// event loop and returns the window's result code.
int RunMainWindow(int argc, char** argv, const std::vector<std::string>& args);

// The main window after a command-line run without -e: the package of -a open, the port and
// rate of -p/-b chosen and "同步时间"/"删除所有应用程序" as -t/-i say, the refusals of the run
// in an error box, message boxes enabled. Returns the run's result code when the window
// closes; the window's settings are written back then (so -p, -b and -i are kept).
struct COMMAND_LINE_WINDOW {
    std::string package;             // empty: no package
    std::string serialPort;          // "COMn" or a device path; empty: as the settings say
    std::string baudRate;            // empty: as the settings say
    bool setClock = false;
    bool deleteAllApps = false;
    int resultCode = 0;
    std::vector<std::string> refusals;
};
int RunMainWindowAfterCommandLine(int argc, char** argv, const COMMAND_LINE_WINDOW& start);

// The refusals of a command-line run that ends without the window (-e), in an error box;
// returns when the operator closed it (or on Ctrl-C / SIGTERM).
void ShowRefusalBox(int argc, char** argv, const std::vector<std::string>& refusals);

// One download of the open package through the modal progress dialog, for the command line's
// download while a display is available.
struct PROGRESS_DIALOG_DOWNLOAD {
    std::string serialPort;        // "COMn" or a device path
    uint32_t baudRate = 115200;
    bool setClock = false;         // "同步时间"
    bool deleteAllApps = false;    // "删除所有应用程序"
    bool setCid = false;           // "设置CID"
    bool syncDatabase = false;     // "写数据库"
    bool showResultBoxes = true;   // message boxes enabled (-m 1)
};

// Returns the dialog's outcome: 0 succeeded, 1 failed, 2 stopped. Creates the application
// object when none exists yet (argc and argv as for main()).
int RunDownloadWithProgressDialog(int argc, char** argv, PackageDocument& document,
                                  const PROGRESS_DIALOG_DOWNLOAD& request);
