/*
 * Builds small download trees with TreeNode and checks how each file node is announced to the
 * terminal. DownloadKindOf gives a kind byte for file kinds and returns false for containers.
 * TerminalFileName and TerminalPath give the name to send: the bare name for top-level files, and
 * for user-space files the path from the user directory down.
 */
#include "commands/downloadfile.h"
#include "support/download_tree.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(TerminalFileName, KindsAndPaths)
{
    // Containers are added with plain kind numbers. File nodes use the NODE_KIND constants and
    // also carry a source path.
    TreeNode root(0, "下载信息");
    TreeNode& firmwareGroup = root.Add(2, "固件程序");
    TreeNode& firmware = firmwareGroup.Add(NODE_KIND_FIRMWARE_FILE, "fw.bin", "/x/fw.bin");
    TreeNode& logo = root.Add(16, "开机画面").Add(NODE_KIND_START_LOGO_FILE, "logo.bmp", "/x/l");
    TreeNode& config = root.Add(20, "配置文件").Add(NODE_KIND_CONFIG_FILE, "sys.ini", "/x/c");
    TreeNode& user0 = root.Add(3, "用户空间").Add(1000, "user0");
    TreeNode& app = user0.Add(8, "demo").Add(NODE_KIND_APPLICATION, "app.bin", "/x/a");
    TreeNode& font = user0.Add(7, "fonts").Add(NODE_KIND_FONT_FILE, "f.ttf", "/x/f");
    TreeNode& lib = user0.Add(5, "lib").Add(NODE_KIND_LIBRARY, "libx.so", "/x/so");
    TreeNode& desk = user0.Add(6, "Desktop").Add(NODE_KIND_DESKTOP_FILE, "d.desktop", "/x/d");
    TreeNode& other = user0.Add(8, "demo").Add(8, "sub").Add(NODE_KIND_OTHER_FILE, "o.dat", "/x/o");

    struct Case {
        const DownloadNode& node;
        uint8_t kindByte;
        const char* name;
    };
    // Firmware, logo and config files go by their bare name. Files under user0 carry the full path
    // below the user space.
    const Case cases[] = {
        {firmware, 0, "fw.bin"},          {font, 1, "user0/fonts/f.ttf"},
        {lib, 2, "user0/lib/libx.so"},    {desk, 3, "user0/Desktop/d.desktop"},
        {app, 4, "user0/demo/app.bin"},   {other, 5, "user0/demo/sub/o.dat"},
        {logo, 6, "logo.bmp"},            {config, 8, "sys.ini"},
    };
    for (const Case& c : cases) {
        uint8_t kindByte = 0xEE;
        bool byPath = false;
        ASSERT_TRUE(DownloadKindOf(c.node.Kind(), kindByte, byPath)) << c.name;
        EXPECT_EQ(kindByte, c.kindByte) << c.name;
        EXPECT_EQ(TerminalFileName(c.node), c.name);
    }
    uint8_t kindByte = 0;
    bool byPath = false;
    // PUK files get kind byte 7 and are not sent by path.
    EXPECT_TRUE(DownloadKindOf(NODE_KIND_PUK_FILE, kindByte, byPath));
    EXPECT_EQ(kindByte, 7);
    EXPECT_FALSE(byPath);
    // Group and directory nodes, including user directories 1000 and 1015, have no download kind.
    for (int32_t container : {0, 2, 3, 5, 8, 16, 20, 1000, 1015})
        EXPECT_FALSE(DownloadKindOf(container, kindByte, byPath)) << container;
}

TEST(TerminalPath, StopsAtTheUserDirectory)
{
    TreeNode root(0, "下载信息");
    TreeNode& user15 = root.Add(3, "用户空间").Add(1015, "user15");
    TreeNode& app = user15.Add(8, "a").Add(8, "b").Add(NODE_KIND_APPLICATION, "x.bin", "/x");
    // The path starts at the user directory, leaving out the user-space group and the root.
    EXPECT_EQ(TerminalPath(app), "user15/a/b/x.bin");
    // An application outside any user directory is announced by its stored name.
    TreeNode& stray = root.Add(NODE_KIND_APPLICATION, "stray.bin", "/x");
    // A node outside any user directory is sent by its own name.
    EXPECT_EQ(TerminalPath(stray), "stray.bin");
}

} // namespace
