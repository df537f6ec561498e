#include "common/settings.h"
#include "common/toolhome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tdsettings.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        setenv("TDTOOL_HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TDTOOL_HOME");
        fs::remove_all(home_);
    }
    void WriteFile(const std::string& text)
    {
        std::ofstream(SettingsFilePath()) << text;
    }
    std::string ReadFile()
    {
        std::ifstream in(SettingsFilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string home_;
};

TEST_F(SettingsTest, HomeFollowsEnvironment)
{
    EXPECT_EQ(ToolHome(), home_);
    EXPECT_EQ(SettingsFilePath(), home_ + "/tdtool.ini");
}

TEST_F(SettingsTest, ProfileSemanticsWhenReading)
{
    WriteFile("[Options]\nLanguage=CHS\nlanguage=ENG\nCount=12\nHex=0x10\nBad=12abc\nFlag=1\nOff=0\n"
              "[ports]\nCOM3=/dev/pts/4\nCOM1=pci-0000:00:14.0-usb-0:2:1.0\n");
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    // Sections and keys ignore case; the first occurrence wins; a missing key gives the default.
    const Case cases[] = {
        {"Options", "Language", "CHS"},
        {"OPTIONS", "LANGUAGE", "CHS"},
        {"Options", "Missing", "default"},
        {"NoSection", "Language", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadSettingText(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;

    EXPECT_EQ(ReadSettingInt("Options", "Count", 0), 12);
    EXPECT_EQ(ReadSettingInt("Options", "Hex", 0), 16);
    EXPECT_EQ(ReadSettingInt("Options", "Bad", 7), 7);
    EXPECT_EQ(ReadSettingInt("Options", "Missing", -3), -3);
    EXPECT_TRUE(ReadSettingBool("Options", "Flag", false));
    EXPECT_FALSE(ReadSettingBool("Options", "Off", true));
    EXPECT_TRUE(ReadSettingBool("Options", "Missing", true));

    auto ports = ReadSettingSection("Ports");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].first, "COM3");   // file order is kept
    EXPECT_EQ(ports[1].second, "pci-0000:00:14.0-usb-0:2:1.0");
}

TEST_F(SettingsTest, WritesReplaceFirstOccurrenceAndKeepOthers)
{
    WriteFile("; operator notes\n[Options]\nLanguage=CHS\n[Other]\nName=\xe4\xb8\xad\n");
    ASSERT_TRUE(WriteSettingText("options", "LANGUAGE", "ENG"));
    ASSERT_TRUE(WriteSettingInt("Task", "BlockSize", 6144));
    ASSERT_TRUE(WriteSettingBool("Task", "SetTime", true));
    EXPECT_EQ(ReadSettingText("Options", "Language", ""), "ENG");
    EXPECT_EQ(ReadSettingInt("Task", "BlockSize", 0), 6144);
    EXPECT_TRUE(ReadSettingBool("Task", "SetTime", false));
    // Bytes in other sections survive untouched, whatever their encoding.
    EXPECT_EQ(ReadSettingText("Other", "Name", ""), "\xe4\xb8\xad");
    EXPECT_NE(ReadFile().find("Name"), std::string::npos);

    ASSERT_TRUE(EraseSettingSection("Task"));
    EXPECT_EQ(ReadSettingInt("Task", "BlockSize", -1), -1);
    EXPECT_EQ(ReadSettingText("Options", "Language", ""), "ENG");
}

TEST_F(SettingsTest, ExplicitFileAndConcurrentWriters)
{
    std::string other = home_ + "/FID.ini";
    ASSERT_TRUE(WriteSettingText("ALL", "k", "v", other));
    EXPECT_EQ(ReadSettingText("ALL", "k", "", other), "v");
    EXPECT_EQ(ReadSettingText("ALL", "k", "none"), "none");

    // Many threads writing distinct keys: none of the writes may be lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                WriteSettingInt("Ports", "K" + std::to_string(t * 10 + i), i);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(ReadSettingSection("Ports").size(), 40u);
    // No temporary files are left next to the settings file.
    for (const auto& entry : fs::directory_iterator(home_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

} // namespace

namespace {

// The line-wide settings file: what the user's own file lacks comes from it, never the other
// way round, and only for the tool's own settings file.
TEST_F(SettingsTest, LineWideFileFillsWhatTheUsersFileLacks)
{
    const std::string system = home_ + "/system.ini";
    std::ofstream(system) << "[MES]\nAddress=10.1.1.1\nPort=8080\n[Ports]\nCOM7=/dev/pts/7\n";
    setenv("TDTOOL_SYSTEM_SETTINGS", system.c_str(), 1);
    WriteFile("[MES]\nPort=9090\n[Options]\nLanguage=1\n");

    EXPECT_EQ(ReadSettingText("MES", "Port", "?"), "9090");          // the user's own value wins
    EXPECT_EQ(ReadSettingText("mes", "address", "?"), "10.1.1.1");    // missing key: the line's
    EXPECT_EQ(ReadSettingText("MES", "Factory", "none"), "none");     // in neither: the default
    EXPECT_EQ(ReadSettingInt("Options", "Language", 0), 1);
    auto mes = ReadSettingSection("MES");
    ASSERT_EQ(mes.size(), 2u);
    EXPECT_EQ(mes[0], (std::pair<std::string, std::string>{"Port", "9090"}));
    EXPECT_EQ(mes[1], (std::pair<std::string, std::string>{"Address", "10.1.1.1"}));
    EXPECT_EQ(ReadSettingSectionNames(), (std::vector<std::string>{"MES", "Options", "Ports"}));
    // Another file named explicitly reads only itself.
    EXPECT_EQ(ReadSettingText("MES", "Address", "?", home_ + "/other.ini"), "?");
    // Writing keeps the line's values out of the user's file.
    ASSERT_TRUE(WriteSettingText("Options", "Language", "0"));
    EXPECT_EQ(ReadFile().find("10.1.1.1"), std::string::npos);

    setenv("TDTOOL_SYSTEM_SETTINGS", "", 1);   // empty: no line-wide file
    EXPECT_EQ(ReadSettingText("MES", "Address", "?"), "?");
    unsetenv("TDTOOL_SYSTEM_SETTINGS");
}

} // namespace
