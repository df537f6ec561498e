#include "commandline.h"

#include "common/getopt.h"
#include "common/logtext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"
#include "common/uniquefd.h"
#include "package/packageformat.h"
#include "package/storedname.h"
#include "common/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
TASK_NODE* FindOrCreateDirectory(TaskTree& tree, TASK_NODE* parent, const std::string& typedName)
{
    std::string name, error;
    if (!StoredNameOf(typedName, name, error)) {
        tree.Ui().ShowError(error);
        return nullptr;
    }
    TASK_NODE* existing = TaskTree::FindChildByName(parent, name);
    if (existing && (existing->data.kind == NODE_LIB_FOLDER || existing->data.kind == NODE_FONTS_FOLDER ||
                     existing->data.kind == NODE_DESKTOP_FOLDER))
        return existing;
    return tree.EnsureAppDirectory(parent, name);
}

// Makes sure user directory n and the -d directories exist; returns the last directory.
TASK_NODE* PrepareTarget(const CommandLineOptions& options, TaskTree& tree, PackageUi& ui)
{
    int number = UserNumberOf(options.userNumber);
    TASK_NODE* dir = number >= 0 && number <= 15
                         ? tree.EnsureUserDirectory(NODE_USER_DIRECTORY_FIRST + number, 0)
                         : nullptr;
    if (!dir) {
        ui.ShowError(StrPrintf(LoadStr(S_INVALID_USER_DIR_FMT), number));
        return nullptr;
    }
    // The directories lie below the user directory: an absolute -d path is refused, as the
    // tree refuses ".." and other unsafe parts.
    const std::string& appDirectory = options.appDirectory;
    if (!appDirectory.empty() && (appDirectory[0] == '/' || appDirectory[0] == '\\')) {
        ui.ShowError(StrPrintf(LoadStr(S_UNSAFE_NAME_FMT), LogSafeText(appDirectory).c_str()));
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
bool AddRequestedPath(const CommandLineOptions& options, PackageDocument& document, PackageUi& ui,
                      CommandLineHost& host)
{
    std::string path = FullPath(options.addPath);
    std::error_code ec;
    if (options.addPath.empty() || !fs::exists(path, ec)) {
        host.ShowRefusal(StrPrintf(LoadStr(S_FILE_NOT_EXIST), options.addPath.c_str()));
        return false;
    }
    int errorsBefore = host.ErrorCount();
    TASK_NODE* target = PrepareTarget(options, document.Tree(), ui);
    if (!target)
        return false;
    document.AddDroppedPaths(target, {path});
    return host.ErrorCount() == errorsBefore;
}

// Why the package of -a cannot be opened before the reader is asked: it does not exist (a
// new one needs -c), or it is a file of another kind. Empty when the reader should try.
std::string PackageRefusal(const std::string& package)
{
    std::error_code ec;
    if (package.empty() || !fs::exists(package, ec))
        return StrPrintf(LoadStr(S_CL_PACKAGE_MISSING_FMT), package.c_str());
    if (!fs::is_regular_file(package, ec))
        return {};
    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    PackageHeader header;
    if (fd.Valid() && (!ReadPackageHeader(fd.Get(), header) ||
                       header.TotalSize() != fs::file_size(package, ec)))
        return StrPrintf(LoadStr(S_CL_NOT_A_PACKAGE_FMT), package.c_str());
    return {};
}

// Opens the package and takes the port, rate, network terminal and waiting time; false with
// the refusal shown when any of them is unusable.
bool AcceptTargets(const CommandLineOptions& options, PackageDocument& document, CommandLineHost& host)
{
    // A new package (-c) is not opened; it replaces the file at -a when it is saved, so a run
    // that fails before saving leaves that file as it was.
    if (!options.newPackage) {
        std::string refusal = PackageRefusal(options.package);
        if (!refusal.empty()) {
            host.ShowRefusal(refusal);
            return false;
        }
        if (!document.OpenPackage(options.package))
            return false;
    }
    std::string refusal;
    if (options.portGiven)
        refusal = host.SelectSerialPort(options.port);
    if (refusal.empty() && options.baudRateGiven)
        refusal = host.SelectBaudRate(options.baudRate);
    if (refusal.empty() && options.tcpGiven)
        refusal = host.SelectTcpTarget(options.tcpTarget);
    if (!refusal.empty()) {
        host.ShowRefusal(refusal);
        return false;
    }
    host.SetWaitLimit(options.waitGiven ? std::atoi(options.waitSeconds.c_str()) : 0);
    return true;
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

namespace {

// The long options of the command line; each is given as "--name VALUE" or "--name=VALUE".
struct LONG_OPTION {
    const char* name;
    bool takesValue;
    void (*store)(CommandLineOptions& options, const std::string& value);
};

constexpr LONG_OPTION kLongOptions[] = {
    {"--tcp", true, [](CommandLineOptions& o, const std::string& v) { o.tcpTarget = v; o.tcpGiven = true; }},
    {"--wait", true, [](CommandLineOptions& o, const std::string& v) { o.waitSeconds = v; o.waitGiven = true; }},
    {"--batch", false, [](CommandLineOptions& o, const std::string&) { o.batch = true; }},
    {"--filter", true, [](CommandLineOptions& o, const std::string& v) { o.batchFilter = v; o.batchFilterGiven = true; }},
    {"--metrics-file", true, [](CommandLineOptions& o, const std::string& v) { o.metricsFile = v; }},
};

const LONG_OPTION* FindLongOption(const std::string& word, std::string& attachedValue, bool& attached)
{
    for (const LONG_OPTION& option : kLongOptions) {
        std::string name = option.name;
        if (word == name) {
            attached = false;
            return &option;
        }
        if (option.takesValue && word.rfind(name + "=", 0) == 0) {
            attachedValue = word.substr(name.size() + 1);
            attached = true;
            return &option;
        }
    }
    return nullptr;
}

// Takes the long options out of the arguments; the rest goes to the getopt rules. A long
// option without its value is an error rather than a word the letter options would misread.
std::vector<std::string> ExtractLongOptions(const std::vector<std::string>& args, CommandLineOptions& options)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        bool attached = false;
        const LONG_OPTION* option = FindLongOption(args[i], value, attached);
        if (!option) {
            rest.push_back(args[i]);
            continue;
        }
        if (option->takesValue && !attached) {
            if (i + 1 == args.size()) {
                if (options.error.empty())
                    options.error = StrPrintf(LoadStr(S_CL_MISSING_VALUE_FMT), option->name);
                continue;
            }
            value = args[++i];
        }
        option->store(options, value);
    }
    return rest;
}

std::string OptionProblemText(const OptionCheck& check)
{
    switch (check.problem) {
    case OptionProblem::UnknownOption: return StrPrintf(LoadStr(S_CL_UNKNOWN_OPTION_FMT), check.word.c_str());
    case OptionProblem::MissingArgument: return StrPrintf(LoadStr(S_CL_MISSING_VALUE_FMT), check.word.c_str());
    case OptionProblem::UnexpectedWord: return StrPrintf(LoadStr(S_CL_UNEXPECTED_WORD_FMT), check.word.c_str());
    case OptionProblem::None: break;
    }
    return {};
}

} // namespace

CommandLineOptions ReadCommandLineOptions(const std::vector<std::string>& args)
{
    CommandLineOptions options;
    std::vector<std::string> rest = ExtractLongOptions(args, options);
    if (options.error.empty())
        options.error = OptionProblemText(CheckOptions(rest, kCommandLineOptions));
    if (options.error.empty() && options.waitGiven &&
        (!IsDecimalText(options.waitSeconds) || options.waitSeconds.size() > 6 || std::atoi(options.waitSeconds.c_str()) == 0))
        options.error = StrPrintf(LoadStr(S_CL_BAD_WAIT_FMT), options.waitSeconds.c_str());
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
        case 'm': options.messageBoxes = option.argument; options.messageBoxesGiven = true; break;
        }
    }
    return options;
}

int RunCommandLine(const CommandLineOptions& options, PackageDocument& document, PackageUi& ui,
                   CommandLineHost& host)
{
    // Boxes stay on until the package, port and rate are taken: a refusal is always shown.
    host.SetMessageBoxesEnabled(true);
    if (!AcceptTargets(options, document, host))
        return RESULT_OPEN_FAILED;
    host.SetMessageBoxesEnabled(MessageBoxesWanted(options));
    host.SetClockOption(options.setClock);
    document.SetDeleteAllApps(options.deleteAllApps);

    // A requested file that cannot be added fails the run and leaves the package file alone.
    if (options.addPathGiven && !AddRequestedPath(options, document, ui, host))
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
    // Written beside and renamed over the old file, so a reader sees the old or the new
    // result, never a mix; when that fails the old result must not stay behind.
    const std::string path = ToolHomeFile("Result.txt");
    const std::string text = "Result=" + std::to_string(resultCode);
    std::string error;
    if (ReplaceFileAtomically(path, text, error))
        return true;
    std::error_code ec;
    fs::remove(path, ec);
    std::fprintf(stderr, "tdtool: %s\n",
                 StrPrintf(LoadStr(S_CL_RESULT_WRITE_FAILED_FMT), path.c_str(), error.c_str()).c_str());
    return false;
}
