#pragma once
#include "consoleui.h"
#include "package/packagedocument.h"

#include <string>
#include <vector>

// The unattended command line: "m:cg:f:d:p:b:a:itle".
//   -a path    package to work on          -c         new package (delete -a instead of opening)
//   -g n       user directory for -f (0)   -d path    application directories below it ("/" or "\")
//   -f path    file or folder to add       -i         delete all applications before downloading
//   -p n       serial port COMn            -b rate    baud rate
//   -t         set the terminal's clock    -l         download after building
//   -e         write Result.txt and end    -m text    message boxes off unless text is "1"
//   --tcp HOST:PORT  download to a network terminal instead of a serial port
//   --wait SECONDS   give up when no terminal answers within SECONDS
//   --batch          cyclic batch download on every serial port until interrupted
//   --filter TEXT    with --batch: only ports whose friendly name begins with TEXT (cut after
//                    its last "(")
inline constexpr const char* kCommandLineOptions = "m:cg:f:d:p:b:a:itle";

struct CommandLineOptions {
    std::string package;        // -a
    bool newPackage = false;    // -c
    std::string userNumber;     // -g
    std::string appDirectory;   // -d
    std::string addPath;        // -f
    bool addPathGiven = false;
    std::string port;           // -p
    bool portGiven = false;
    std::string baudRate;       // -b
    bool baudRateGiven = false;
    bool deleteAllApps = false; // -i
    bool setClock = false;      // -t
    bool download = false;      // -l
    bool exitWhenDone = false;  // -e
    std::string messageBoxes;   // -m
    bool messageBoxesGiven = false;
    std::string tcpTarget;      // --tcp HOST:PORT (a network terminal instead of a serial port)
    bool tcpGiven = false;
    bool batch = false;         // --batch
    std::string batchFilter;    // --filter TEXT
    bool batchFilterGiven = false;
    std::string metricsFile;    // --metrics-file PATH: Prometheus text file of the station
    std::string waitSeconds;    // --wait SECONDS: give up when no terminal answers in time
    bool waitGiven = false;
    std::string error;          // why the command line is refused; empty when it is usable
};

// Reads the options; options.error names the first unknown option, missing value or stray word.
CommandLineOptions ReadCommandLineOptions(const std::vector<std::string>& args);

// Message boxes stay on unless -m gives a text other than "1".
inline bool MessageBoxesWanted(const CommandLineOptions& options)
{
    return !options.messageBoxesGiven || options.messageBoxes == "1";
}

// Result codes of a command-line run (also the exit code).
enum CommandLineResult : int {
    RESULT_OK = 0,
    RESULT_FAILED = -1,        // saving failed (no download asked), or the download failed
    RESULT_STOPPED = -2,       // the download was stopped
    RESULT_OTHER = -3,         // the download ended any other way
    RESULT_OPEN_FAILED = -4,   // opening the package failed, or -p / -b not in their lists
};

// Download outcomes reported by the host.
enum DownloadOutcome : int { DOWNLOAD_SUCCEEDED = 0, DOWNLOAD_FAILED = 1, DOWNLOAD_STOPPED = 2 };

// What the command line needs from the rest of the program to download. A Select function
// returns why the value is refused, or an empty text when it was taken.
class CommandLineHost {
public:
    virtual ~CommandLineHost() = default;
    // Select "COM" + number ("3" or "COM3") or a device path in the port list.
    virtual std::string SelectSerialPort(const std::string& number) = 0;
    // Select the rate in the baud-rate list.
    virtual std::string SelectBaudRate(const std::string& rate) = 0;
    virtual void SetClockOption(bool setClock) = 0;
    // Download over TCP to HOST:PORT instead of the serial port.
    virtual std::string SelectTcpTarget(const std::string& hostPort) = 0;
    // Give up waiting for a terminal after this many seconds (0: wait until stopped).
    virtual void SetWaitLimit(int seconds) = 0;
    // One download of the saved package; returns a DownloadOutcome or another value.
    virtual int RunDownload(PackageDocument& document) = 0;
    // Shows why the run stops before any job started, whatever -m says (standard error
    // without a window, an error box with one).
    virtual void ShowRefusal(const std::string& reason) = 0;
    // Information and error boxes of the steps on or off (-m).
    virtual void SetMessageBoxesEnabled(bool enabled) = 0;
    // Errors the package and the task tree reported so far, shown or not.
    virtual int ErrorCount() const = 0;
};

// Runs the options against the document and returns the result code.
int RunCommandLine(const CommandLineOptions& options, PackageDocument& document, PackageUi& ui,
                   CommandLineHost& host);

// Writes "Result=<code>" into Result.txt in the tool's home, replacing the file.
bool WriteResultFile(int resultCode);
