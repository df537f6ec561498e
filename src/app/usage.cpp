/*
 * Writes the help text, the version line and the refusal of a wrong command line. PrintUsage
 * writes the fixed help with the offered baud rates filled into the -b line. It then adds the
 * batch line, one entry per headless command from the given list, and where the files live.
 */
#include "usage.h"

#include "common/strings.h"
#include "link/serialport.h"

#include <string>

namespace {

// Joins the rates with ", " and no leading separator, so rates 9600 and 115200 give "9600,
// 115200".
std::string OfferedRatesText()
{
    std::string text;
    for (uint32_t rate : OfferedBaudRates())
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text;
}

} // namespace

void PrintUsage(std::FILE* out, std::span<const HEADLESS_COMMAND> commands)
{
    // The only format directive in this text is the %s of the -b line, so a literal percent sign
    // would have to be written %%. The negative exit codes reach the shell modulo 256: -1 becomes
    // 255 and -4 becomes 252.
    std::fprintf(out,
        "usage: tdtool                          the main window (needs a display)\n"
        "       tdtool PACKAGE.pkg              the main window with that package open\n"
        "       tdtool OPTIONS                  build and/or download a package\n"
        "       tdtool COMMAND ...              a task without the window (below)\n"
        "\n"
        "Options:\n"
        "  -a PATH       package file to work on\n"
        "  -c            start a new package (replaces the -a file when it is saved)\n"
        "  -f PATH       file or folder to add to the package\n"
        "  -g N          user directory 0..15 for -f (default 0)\n"
        "  -d DIR/SUB    application directories below it (\"/\" or \"\\\" between parts)\n"
        "  -p N          serial port COMN (also -p COMN, or a device path such as /dev/ttyUSB0)\n"
        "  -b RATE       baud rate: %s\n"
        "  --tcp HOST:PORT  download to a network terminal instead of a serial port\n"
        "  --wait SECONDS   give up when no terminal answers within SECONDS (default: wait\n"
        "                   until stopped with Ctrl-C)\n"
        "  -i            delete all applications before downloading\n"
        "  -t            set the terminal's clock\n"
        "  -l            download the package after building it\n"
        "  -e            write Result.txt, then end (without a window)\n"
        "  -m 1|0        message boxes on (1, the default) or off (anything else); refusals\n"
        "                that stop the run always go to standard error, into a box only with\n"
        "                -m 1 on a display (never on Qt's offscreen or minimal platform)\n"
        "  --help, --version  this text, the program's version\n"
        "\n"
        "Without -e and with a display the main window opens after the options ran and the\n"
        "exit code comes when it closes; with -e or without a display nothing opens.\n"
        "\n"
        "Exit codes (also Result=N in Result.txt with -e; the exit status is N modulo 256):\n"
        "   0  everything requested succeeded\n"
        "  -1  saving failed, the download failed, or Result.txt could not be written\n"
        "  -2  the download was stopped\n"
        "  -3  the download ended any other way\n"
        "  -4  the package could not be opened, or the port or rate is not usable\n"
        "   2  the command line itself is wrong\n"
        "\n"
        "Commands (JSON on standard output, messages on standard error, exit 0 on success):\n",
        OfferedRatesText().c_str());
    std::fprintf(out, "  -a PACKAGE --batch [--filter TEXT] [-b RATE] [-t] [-i] [--metrics-file PATH]\n"
                      "      download every terminal that appears on a serial port, until Ctrl-C;\n"
                      "      PATH gets the station's counters in Prometheus text format\n");
    // Each command prints its name and arguments on one line and its summary, indented, on the
    // next.
    for (const HEADLESS_COMMAND& command : commands)
        std::fprintf(out, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
    std::fprintf(out, "\nFiles: settings, logs and Result.txt live in the tool's home ($TDTOOL_HOME).\n");
}

void PrintVersion(std::FILE* out)
{
    // TDTOOL_VERSION is used as a C string.
    std::fprintf(out, "tdtool %s\n", TDTOOL_VERSION);
}

int RefuseCommandLine(const std::string& reason)
{
    // The reason and the pointer to the help go to standard error; 2 is the exit code the help
    // lists for a wrong command line.
    std::fprintf(stderr, "tdtool: %s\n%s\n", reason.c_str(), LoadStr(StringId::S_CL_SEE_HELP));
    return 2;
}
