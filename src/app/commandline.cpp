#include "commandline.h"

#include "common/getopt.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using enum StringId;
namespace fs = std::filesystem;

namespace {

// The absolute, normalised form of a path given on the command line, without a trailing "/".
std::string FullPath(const std::string& path)
{
    std::error_code ec;
    std::string full = fs::absolute(path, ec).lexically_normal().string();
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full;
}

// The user directory number of -g: decimal digits, 0 when absent; -1 when malformed.
int UserNumberOf(const std::string& text)
{
    if (text.empty())
        return 0;
    if (!IsDecimalText(text) || text.size() > 3)
        return -1;
    return std::atoi(text.c_str());
}

// One part of the -d path: the user directory's own "lib", "fonts" and "Desktop" folders are
// found like application directories, so "-d fonts" puts a font where the terminal looks.
TASK_NODE* FindOrCreateDirectory(TaskTree& tree, TASK_NODE* parent, const std::string& name)
{
    TASK_NODE* existing = TaskTree::FindChildByName(parent, name);
    if (existing && (existing->data.kind == NODE_LIB_FOLDER || existing->data.kind == NODE_FONTS_FOLDER ||
                     existing->data.kind == NODE_DESKTOP_FOLDER))
        return existing;
    return tree.EnsureAppDirectory(parent, name);
}

// Makes sure user directory n and the -d directories exist; returns the last directory.
TASK_NODE* PrepareTarget(const CommandLineOptions& options, TaskTree& tree, ConsoleUi& ui)
{
    int number = UserNumberOf(options.userNumber);
    TASK_NODE* dir = number >= 0 && number <= 15
                         ? tree.EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST + number, 0)
                         : nullptr;
    if (!dir) {
        ui.ShowError(StrPrintf(LoadStr(S_INVALID_USER_DIR_FMT), number));
        return nullptr;
    }
    std::string part;
    for (size_t i = 0; dir && i <= options.appDirectory.size(); ++i) {
        char c = i < options.appDirectory.size() ? options.appDirectory[i] : '/';
        if (c != '/' && c != '\\') {
            part.push_back(c);
            continue;
        }
        if (!part.empty())
            dir = FindOrCreateDirectory(tree, dir, part);
        part.clear();
    }
    return dir;
}

// Adds the -f file or folder; false when anything of it could not be added.
bool AddRequestedPath(const CommandLineOptions& options, PackageDocument& document, ConsoleUi& ui)
{
    std::string path = FullPath(options.addPath);
    std::error_code ec;
    if (options.addPath.empty() || !fs::exists(path, ec)) {
        ui.ShowError(StrPrintf(LoadStr(S_FILE_NOT_EXIST), options.addPath.c_str()));
        return false;
    }
    int errorsBefore = ui.ErrorCount();
    TASK_NODE* target = PrepareTarget(options, document.Tree(), ui);
    if (!target)
        return false;
    document.AddDroppedPaths(target, {path});
    return ui.ErrorCount() == errorsBefore;
}

int DownloadResult(int outcome)
{
    switch (outcome) {
    case DOWNLOAD_SUCCEEDED: return RESULT_OK;
    case DOWNLOAD_FAILED: return RESULT_FAILED;
    case DOWNLOAD_STOPPED: return RESULT_STOPPED;
    default: return RESULT_OTHER;
    }
}

} // namespace

// Takes "--tcp HOST:PORT" (or "--tcp=HOST:PORT") out of the arguments.
std::vector<std::string> ExtractTcpTarget(const std::vector<std::string>& args,
                                          CommandLineOptions& options)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tcp" && i + 1 < args.size()) {
            options.tcpTarget = args[++i];
            options.tcpGiven = true;
        } else if (args[i].rfind("--tcp=", 0) == 0) {
            options.tcpTarget = args[i].substr(6);
            options.tcpGiven = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    return rest;
}

// Takes "--batch" and "--filter TEXT" (or "--filter=TEXT") out of the arguments.
std::vector<std::string> ExtractBatchOptions(const std::vector<std::string>& args,
                                             CommandLineOptions& options)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--batch") {
            options.batch = true;
        } else if (args[i] == "--filter" && i + 1 < args.size()) {
            options.batchFilter = args[++i];
            options.batchFilterGiven = true;
        } else if (args[i].rfind("--filter=", 0) == 0) {
            options.batchFilter = args[i].substr(9);
            options.batchFilterGiven = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    return rest;
}

CommandLineOptions ReadCommandLineOptions(const std::vector<std::string>& args)
{
    CommandLineOptions options;
    std::vector<std::string> rest = ExtractBatchOptions(ExtractTcpTarget(args, options), options);
    for (const ParsedOption& option : ParseOptions(rest, kCommandLineOptions)) {
        switch (option.letter) {
        case 'a': options.package = option.argument; break;
        case 'c': options.newPackage = true; break;
        case 'g': options.userNumber = option.argument; break;
        case 'd': options.appDirectory = option.argument; break;
        case 'f': options.addPath = option.argument; options.addPathGiven = true; break;
        case 'p': options.port = option.argument; options.portGiven = true; break;
        case 'b': options.baudRate = option.argument; options.baudRateGiven = true; break;
        case 'i': options.deleteAllApps = true; break;
        case 't': options.setClock = true; break;
        case 'l': options.download = true; break;
        case 'e': options.exitWhenDone = true; break;
        case 'm': options.messageBoxes = option.argument; break;
        }
    }
    return options;
}

int RunCommandLine(const CommandLineOptions& options, PackageDocument& document, ConsoleUi& ui,
                   CommandLineHost& host)
{
    ui.SetMessageBoxesEnabled(options.messageBoxes == "1");
    // A new package (-c) is not opened; it replaces the file at -a when it is saved, so a run
    // that fails before saving leaves that file as it was.
    if (!options.newPackage && !document.OpenPackage(options.package))
        return RESULT_OPEN_FAILED;
    if (options.portGiven && !host.SelectSerialPort(options.port))
        return RESULT_OPEN_FAILED;
    if (options.baudRateGiven && !host.SelectBaudRate(options.baudRate))
        return RESULT_OPEN_FAILED;
    if (options.tcpGiven && !host.SelectTcpTarget(options.tcpTarget))
        return RESULT_OPEN_FAILED;
    host.SetClockOption(options.setClock);
    document.SetDeleteAllApps(options.deleteAllApps);

    // A requested file that cannot be added fails the run and leaves the package file alone.
    if (options.addPathGiven && !AddRequestedPath(options, document, ui))
        return RESULT_FAILED;
    if (!options.package.empty() && (options.newPackage || options.addPathGiven) &&
        !document.SavePackage(options.package))
        return RESULT_FAILED;
    if (options.download)
        return DownloadResult(host.RunDownload(document));
    return RESULT_OK;
}

bool WriteResultFile(int resultCode)
{
    std::string path = ToolHomeFile("Result.txt");
    std::ofstream out(path, std::ios::trunc);
    out << "Result=" << resultCode;
    out.close();
    return !out.fail();
}
