#include "common/toolhome.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ExecutableDirectory()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

std::string XdgDataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return (fs::path(xdg) / "tdtool").string();
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : "/tmp") / ".local/share/tdtool").string();
}

// Directories of an installed system: a program there is shared by every user of the machine.
bool IsSystemDirectory(const std::string& dir)
{
    return dir.starts_with("/usr/") || dir == "/bin" || dir == "/sbin" || dir.starts_with("/opt/");
}

std::string ChooseHome()
{
    if (const char* env = std::getenv("TDTOOL_HOME"); env && *env)
        return env;
    std::string exeDir = ExecutableDirectory();
    if (!exeDir.empty() && !IsSystemDirectory(exeDir) && access(exeDir.c_str(), W_OK) == 0)
        return exeDir;
    return XdgDataHome();
}

} // namespace

std::string ToolHome()
{
    // Not cached: tests point TDTOOL_HOME at a fresh directory per case.
    std::string home = ChooseHome();
    std::error_code ec;
    fs::create_directories(home, ec);
    return home;
}

std::string ToolHomeFile(const std::string& name)
{
    return (fs::path(ToolHome()) / name).string();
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
