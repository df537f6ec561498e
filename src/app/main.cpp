// tdtool: the terminal download tool. main() chooses the language, then runs the command line
// (or, with a single existing file as argument, opens that package).
#include "commandline.h"
#include "consoleui.h"
#include "headlesshost.h"
#include "linkprobe.h"

#include "common/settings.h"
#include "common/strings.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0)
        return RunLinkProbe(argc, argv);

    LoadLanguage(ReadSettingText("Options", "Language", "ENG"));
    std::vector<std::string> args(argv + 1, argv + argc);

    ConsoleUi ui;
    PackageDocument document(ui);
    std::error_code ec;
    if (args.size() == 1 && std::filesystem::is_regular_file(args[0], ec)) {
        document.OpenPackage(args[0]);
        return 0;
    }
    if (args.size() < 2)
        return 0;  // the main window starts here once it exists

    HeadlessHost host(ui);
    CommandLineOptions options = ReadCommandLineOptions(args);
    int result = RunCommandLine(options, document, ui, host);
    if (options.exitWhenDone)
        WriteResultFile(result);
    // The exit status carries the low byte of the result code (-4 exits with 252).
    return result;
}
