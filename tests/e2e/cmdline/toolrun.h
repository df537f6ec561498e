#pragma once
// Runs the real tdtool for the command-line tests: a scratch home and temporary directory,
// no display unless the test gives one, output (standard output and error) collected.
#include "support/test_paths.h"
#include "common/consoleprogram.h"

#include "../../unit/package/packagetestkit.h"

#include <gtest/gtest.h>

namespace cmdline {

using namespace testkit;

class ToolTest : public ::testing::Test {
protected:
    ScratchDir dir;

    std::string Home() const { return (dir.Root() / "home").string(); }

    // extraEnvironment: "NAME=value" entries, e.g. a display or another home.
    ConsoleRunResult Run(const std::vector<std::string>& options,
                         const std::vector<std::string>& extraEnvironment = {})
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                         "-u", "QT_QPA_PLATFORM", "TDTOOL_HOME=" + Home(),
                                         "TMPDIR=" + dir.Tmp().string()};
        argv.insert(argv.end(), extraEnvironment.begin(), extraEnvironment.end());
        argv.push_back(TDTOOL_PATH);
        argv.insert(argv.end(), options.begin(), options.end());
        return RunConsoleProgram(argv, (dir.Root() / "files").string());
    }
    std::string ResultFile() { return ReadText((dir.Root() / "home" / "Result.txt").string()); }
    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, bytes);
        return path;
    }
};

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace cmdline
