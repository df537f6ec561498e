// Where the real program reads its settings and loads the device library from when no home is
// given: never from a folder other users can write. The program is copied into a folder of
// the test's own, which is then shared or not; HOME is unset.
#include "common/consoleprogram.h"
#include "common/strings.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class ToolHomeChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = scratch_.File("prog");
        fs::create_directory(program_);
        fs::copy_file(TDTOOL_PATH, program_ + "/tdtool");
        // What an intruder would plant beside the program: settings and a device library.
        fs::copy_file(BOOTSIM_PATH, program_ + "/libUsb.so");
        std::ofstream(program_ + "/tdtool.ini") << "[Options]\nLanguage=CHN\n";
        std::ofstream(scratch_.File("boot.bin")) << "not an image";
    }

    ConsoleRunResult Run(const std::vector<std::string>& environment)
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "TDTOOL_HOME", "-u", "HOME", "-u", "XDG_DATA_HOME",
                                         "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                         "BOOTSIM_STATE=devices="};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {program_ + "/tdtool", "--usb-boot", scratch_.File("boot.bin"), "--wait", "1"});
        return RunConsoleProgram(argv, scratch_.Path());
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    TempHome scratch_;
    std::string program_;
};

TEST_F(ToolHomeChoice, SharedProgramFolderIsPassedOverForAPrivateOne)
{
    const std::string dllFailedEnglish = LoadStrIn(StringId::S_LOAD_DLL_FAILED, kLanguageEnglish);
    const std::string dllFailedChinese = LoadStrIn(StringId::S_LOAD_DLL_FAILED, kLanguageChinese);
    const std::string data = scratch_.File("data");

    // A private program folder is the home: its library is loaded.
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    ConsoleRunResult run = Run({"XDG_DATA_HOME=" + data});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output.find(dllFailedEnglish), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(dllFailedChinese), std::string::npos) << run.output;

    // Shared with everyone: neither its settings (Chinese) nor its library are used; the home
    // is the user's data folder, made private.
    ASSERT_EQ(chmod(program_.c_str(), 0777), 0);
    run = Run({"XDG_DATA_HOME=" + data});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(dllFailedEnglish), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_directory(data + "/tdtool"));
    EXPECT_EQ(Mode(data + "/tdtool"), 0700u);
    EXPECT_EQ(Mode(data), 0700u);
}

TEST_F(ToolHomeChoice, NoPrivateFolderRefusesToRun)
{
    ASSERT_EQ(chmod(program_.c_str(), 0777), 0);
    const std::string shared = scratch_.File("shared");
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const struct {
        std::string variable;
        std::string folder;   // named in the message
    } cases[] = {
        {"XDG_DATA_HOME=" + shared, shared},
        {"TDTOOL_HOME=" + shared, shared},
        {"TDTOOL_HOME=" + shared + "/inner", shared},
    };
    for (const auto& c : cases) {
        const ConsoleRunResult run = Run({c.variable});
        EXPECT_EQ(run.exitCode, 1) << c.variable << ": " << run.output;
        EXPECT_NE(run.output.find("no private folder for settings and logs"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.folder + ": other users can write to it"), std::string::npos) << run.output;
        // Nothing ran: no device library was looked at, no summary printed.
        EXPECT_EQ(run.output.find("{\"result\""), std::string::npos) << run.output;
    }
}

} // namespace
