#include "common/toolhome.h"

#include "common/privatedir.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct HOME_CHOICE {
    std::string path;      // empty when no folder may be used
    std::string problem;   // why, then
};

std::string ExecutableDirectory()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

// The user's own data folder: $XDG_DATA_HOME, else ~/.local/share with ~ from $HOME or, when
// that is not set, from the user database. Empty when none is known.
std::string UserDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env == '/')
        home = env;
    else if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        home = entry->pw_dir;
    return home.empty() ? std::string() : (fs::path(home) / ".local/share").string();
}

// Directories of an installed system: a program there is shared by every user of the machine.
bool IsSystemDirectory(const std::string& dir)
{
    return dir.starts_with("/usr/") || dir == "/bin" || dir == "/sbin" || dir.starts_with("/opt/");
}

// A folder made (when missing) as the user's own; refused when others could change it.
HOME_CHOICE PrivateFolder(const std::string& path, const char* origin)
{
    if (!MakePrivateDirectories(path))
        return {{}, std::string(origin) + " " + path + ": cannot be created"};
    std::string why;
    if (!IsPrivateDirectory(path, why))
        return {{}, std::string(origin) + " " + path + " is not private (" + why + ")"};
    return {path, {}};
}

HOME_CHOICE ChooseHome()
{
    if (const char* env = std::getenv("TDTOOL_HOME"); env && *env)
        return PrivateFolder(env, "TDTOOL_HOME");
    const std::string exeDir = ExecutableDirectory();
    std::string why;
    if (!exeDir.empty() && !IsSystemDirectory(exeDir) && access(exeDir.c_str(), W_OK) == 0 &&
        IsPrivateDirectory(exeDir, why))
        return {exeDir, {}};
    const std::string data = UserDataFolder();
    if (data.empty())
        return {{}, "no folder of the user's own is known (HOME is not set); set TDTOOL_HOME"};
    return PrivateFolder((fs::path(data) / "tdtool").string(), "the tool's folder");
}

} // namespace

std::string ToolHome()
{
    // Not cached: tests point TDTOOL_HOME at a fresh directory per case.
    return ChooseHome().path;
}

std::string ToolHomeProblem()
{
    return ChooseHome().problem;
}

std::string ToolHomeFile(const std::string& name)
{
    const std::string home = ToolHome();
    return home.empty() ? std::string() : (fs::path(home) / name).string();
}

std::string SettingsFilePath()
{
    return ToolHomeFile("tdtool.ini");
}

std::string SystemSettingsFilePath()
{
    if (const char* env = std::getenv("TDTOOL_SYSTEM_SETTINGS"))
        return env;
    return "/etc/tdtool/tdtool.ini";
}
