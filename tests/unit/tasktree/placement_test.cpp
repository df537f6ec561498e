// Where AddFileToTree puts each kind of file, conflicts, questions and messages.
#include "../package/packagetestkit.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "package/tasktree.h"

using namespace testkit;
using enum StringId;

namespace {

// Each test gets a fresh scratch directory, a UI that records errors and questions and replies
// with the answers set on it, and an empty tree wired to that UI. The tree is declared after ui
// because it is built from it.
class PlacementTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingUi ui;
    TaskTree tree{ui};

    // Writes the bytes under the scratch directory and returns the full path handed to
    // AddFileToTree. Subdirectories are created first, so names like "a/logo.bmp" work.
    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, bytes);
        return path;
    }
    // User n has code 1000 + n and is named "user" plus n, so User(12) is code 1012, "user12". The
    // first call creates the directory with its lib, Desktop and fonts folders, and later calls
    // return the same node.
    TASK_NODE* User(int n) { return tree.EnsureUserDirectory(1000 + n, 0); }
    // Because it goes through User(n), the user directory and its fixed folders always exist
    // before the lookup. kind picks the lib, Desktop or fonts folder.
    TASK_NODE* Folder(int n, int32_t kind) { return TaskTree::FindChildByKind(User(n), kind); }
    TASK_NODE* AppDir(int n, const std::string& name) { return tree.EnsureAppDirectory(User(n), name); }
    // "kind:name" of the node's children.
    static std::vector<std::string> Children(const TASK_NODE* node)
    {
        std::vector<std::string> out;
        for (size_t i = 0; node && i < node->ChildCount(); ++i)
            out.push_back(std::to_string(node->Child(i)->data.kind) + ":" + node->Child(i)->data.name);
        return out;
    }
    // The text the tree reports when a name is already taken, built with the same format so that
    // comparisons match exactly.
    std::string Exists(const std::string& name) { return StrPrintf(LoadStr(S_EXIT_ALREADY_FMT), name.c_str()); }
};

TEST_F(PlacementTest, SignedApplicationGoesToItsOwnUserDirectory)
{
    // The expectations below tie this signed file's third argument, 5, to the user directory it
    // lands in, and its fourth to data.extra. This holds whatever directory it is dropped on.
    std::string app = MakeFile("pay.app", SignedFile(20, 0x06, 5, 0x0ABC));
    // Dropped on an application directory of user 0: directly into user5.
    ASSERT_TRUE(tree.AddFileToTree(AppDir(0, "x"), app));
    // User(5) would itself create user5 if absent, so only the non-null child proves the
    // placement.
    TASK_NODE* node = TaskTree::FindChildByName(User(5), "pay.app");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data.kind, NODE_APPLICATION);
    EXPECT_EQ(node->data.extra, 0x0ABC);
    EXPECT_EQ(node->data.path, app);
    // Dropped on an application directory of user 5 (or a file in it): into that directory.
    TASK_NODE* own = AppDir(5, "mine");
    ASSERT_TRUE(tree.AddFileToTree(own, app));
    // Kind 10 is the application kind checked above. The file sits directly in the selected
    // directory of user 5.
    EXPECT_EQ(Children(own), std::vector<std::string>{"10:pay.app"});
    // A second file of the same name, from another folder and with nothing selected, lands in
    // user5 again. It replaces the node there instead of adding one.
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("b/pay.app", SignedFile(20, 0x06, 5, 1))));
    EXPECT_EQ(TaskTree::FindChildByName(User(5), "pay.app")->data.extra, 1);  // replaced in place
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(PlacementTest, UnsignedElfOnAFontsFolderFollowsTheFoldersUser)
{
    // The fonts folder only decides which user the ELF files belong to, not where they go.
    TASK_NODE* fonts2 = Folder(2, NODE_FONTS_FOLDER);
    ASSERT_TRUE(tree.AddFileToTree(fonts2, MakeFile("run", ElfFile(0x7F, 2, 0))));
    ASSERT_TRUE(tree.AddFileToTree(fonts2, MakeFile("libz.so", ElfFile(0x7F, 3, 0))));
    // The executable goes to the top of user2, and the library to user2's lib folder (kind 12).
    EXPECT_NE(TaskTree::FindChildByName(User(2), "run"), nullptr);
    EXPECT_EQ(Children(Folder(2, NODE_LIB_FOLDER)), std::vector<std::string>{"12:libz.so"});
    EXPECT_EQ(fonts2->ChildCount(), 0u);
}

TEST_F(PlacementTest, LibraryTargets)
{
    std::string lib0 = MakeFile("u0.so", ElfFile(0x7F, 3, 0));
    std::string lib3 = MakeFile("s3.so", SignedFile(10, 0x04, 3, 77));
    TASK_NODE* app0 = AppDir(0, "app0");
    ASSERT_TRUE(tree.AddFileToTree(app0, lib0));            // same user's application directory
    EXPECT_EQ(Children(app0), std::vector<std::string>{"12:u0.so"});
    ASSERT_TRUE(tree.AddFileToTree(app0, lib3));            // another user's: that user's directory
    EXPECT_NE(TaskTree::FindChildByName(User(3), "s3.so"), nullptr);
    // Dropped directly on a user directory, a library stays at that directory's top level rather
    // than going into lib.
    ASSERT_TRUE(tree.AddFileToTree(User(1), MakeFile("l1.so", ElfFile(0x7F, 3, 0))));
    EXPECT_NE(TaskTree::FindChildByName(User(1), "l1.so"), nullptr);
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("n.so", ElfFile(0x7F, 3, 0))));  // no selection: lib of user0
    EXPECT_EQ(Children(Folder(0, NODE_LIB_FOLDER)), std::vector<std::string>{"12:n.so"});
    // The firmware group is not a user target either, so the library also falls back to user0's
    // lib, after n.so.
    ASSERT_TRUE(tree.AddFileToTree(tree.FirmwareGroup(), MakeFile("g.so", ElfFile(0x7F, 3, 0))));
    EXPECT_EQ(Children(Folder(0, NODE_LIB_FOLDER)), (std::vector<std::string>{"12:n.so", "12:g.so"}));
    // Selected library file inside an application directory: its directory is the target.
    ASSERT_TRUE(tree.AddFileToTree(TaskTree::FindChildByName(app0, "u0.so"), MakeFile("v.so", ElfFile(0x7F, 3, 0))));
    EXPECT_EQ(Children(app0), (std::vector<std::string>{"12:u0.so", "12:v.so"}));
}

TEST_F(PlacementTest, OtherFilesNeedADirectory)
{
    std::string data = MakeFile("d.dat", Filled(30, 1));
    // Ordinary data has no default place. With nothing selected the tree refuses with
    // S_SELECT_DIR; with a group or the lib folder selected it refuses with S_SELECT_CORRECT_DIR.
    // Either way nothing is added.
    EXPECT_FALSE(tree.AddFileToTree(nullptr, data));
    EXPECT_EQ(ui.errors.back(), LoadStr(S_SELECT_DIR));
    EXPECT_FALSE(tree.AddFileToTree(tree.FirmwareGroup(), data));
    EXPECT_EQ(ui.errors.back(), LoadStr(S_SELECT_CORRECT_DIR));
    EXPECT_FALSE(tree.AddFileToTree(Folder(0, NODE_LIB_FOLDER), data));
    EXPECT_EQ(ui.errors.back(), LoadStr(S_SELECT_CORRECT_DIR));
    EXPECT_EQ(Folder(0, NODE_LIB_FOLDER)->ChildCount(), 0u);

    // A fonts folder takes any file, as kind 11. Selecting a file inside it targets the folder,
    // just as a file in an application directory targets that directory (kind 13 for data).
    ASSERT_TRUE(tree.AddFileToTree(Folder(0, NODE_FONTS_FOLDER), MakeFile("f.ttf", Filled(3, 1))));
    EXPECT_EQ(Children(Folder(0, NODE_FONTS_FOLDER)), std::vector<std::string>{"11:f.ttf"});
    ASSERT_TRUE(tree.AddFileToTree(Folder(0, NODE_FONTS_FOLDER)->Child(0), MakeFile("g.ttf", Filled(3, 1))));
    EXPECT_EQ(Folder(0, NODE_FONTS_FOLDER)->ChildCount(), 2u);
    TASK_NODE* app = AppDir(0, "a");
    ASSERT_TRUE(tree.AddFileToTree(app, data));
    ASSERT_TRUE(tree.AddFileToTree(app->Child(0), MakeFile("e.dat", Filled(3, 1))));
    EXPECT_EQ(Children(app), (std::vector<std::string>{"13:d.dat", "13:e.dat"}));
    ASSERT_TRUE(tree.AddFileToTree(User(0), data));
    EXPECT_NE(TaskTree::FindChildByName(User(0), "d.dat"), nullptr);
}

TEST_F(PlacementTest, FirmwareAndConfigurationAskBeforeReplacing)
{
    struct Case {
        const char* question;
        std::string first, second;
        TASK_NODE* group;
    };
    std::vector<Case> cases = {
        {"已经存在固件程序，是否要替换原有程序?", MakeFile("a.bin", SignedFile(9, 0x0A, 0, 0)),
         MakeFile("b.bin", SignedFile(9, 0x0A, 0, 0)), tree.FirmwareGroup()},
        {"已经存在配置文件，是否要替换?", MakeFile("a.hwcfg", {'1'}), MakeFile("b.HWCFG", {'2'}),
         tree.ConfigGroup()},
    };
    for (const Case& c : cases) {
        // Questions and errors are checked per case, so the recording starts empty. The first file
        // of a group is placed without any question.
        ui.Clear();
        ASSERT_TRUE(tree.AddFileToTree(nullptr, c.first));
        EXPECT_TRUE(ui.questions.empty());
        // No keeps the existing entry and makes AddFileToTree return false. The question text is
        // compared literally.
        ui.answers = {false};
        EXPECT_FALSE(tree.AddFileToTree(nullptr, c.second));
        EXPECT_EQ(ui.questions, std::vector<std::string>{c.question});
        ASSERT_EQ(c.group->ChildCount(), 1u);
        EXPECT_EQ(c.group->Child(0)->data.path, c.first);
        // Yes replaces the single entry: the group still has one child, now pointing at the second
        // path. The config case also shows that the upper-case .HWCFG extension is recognised.
        ui.answers = {true};
        EXPECT_TRUE(tree.AddFileToTree(nullptr, c.second));
        ASSERT_EQ(c.group->ChildCount(), 1u);
        EXPECT_EQ(c.group->Child(0)->data.path, c.second);
        EXPECT_TRUE(ui.errors.empty());
    }
    // Yes is the default answer of both questions.
    ASSERT_TRUE(tree.AddFileToTree(nullptr, cases[0].first));
    EXPECT_EQ(tree.FirmwareNode()->data.path, cases[0].first);
}

TEST_F(PlacementTest, StartLogosOfTheSameNameConflict)
{
    // Start logos go to the start logo group with nothing selected. Names conflict even when the
    // files come from different folders.
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("a/logo.bmp", LogoFile())));
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("logo2.bmp", LogoFile())));
    // Unlike firmware, there is no question: the duplicate is refused with the exists message, and
    // the logo from a/ is kept.
    EXPECT_FALSE(tree.AddFileToTree(nullptr, MakeFile("b/logo.bmp", LogoFile())));
    EXPECT_EQ(ui.errors, std::vector<std::string>{Exists("logo.bmp")});
    EXPECT_EQ(Children(tree.StartLogoGroup()), (std::vector<std::string>{"17:logo.bmp", "17:logo2.bmp"}));
    EXPECT_EQ(tree.StartLogoGroup()->Child(0)->data.path, dir.File("a/logo.bmp"));
}

TEST_F(PlacementTest, SameNameReplacesFilesButNotDirectories)
{
    TASK_NODE* app = AppDir(0, "app");
    // A subdirectory named res, kind 8, which is listed before the files.
    tree.EnsureAppDirectory(app, "res");
    ASSERT_TRUE(tree.AddFileToTree(app, MakeFile("one/x.dat", {'1'})));
    ASSERT_TRUE(tree.AddFileToTree(app, MakeFile("y.dat", {'y'})));
    // The same file name from another folder keeps its node's place between res and y.dat, but now
    // points at two/x.dat, with no error.
    ASSERT_TRUE(tree.AddFileToTree(app, MakeFile("two/x.dat", {'2'})));
    EXPECT_EQ(Children(app), (std::vector<std::string>{"8:res", "13:x.dat", "13:y.dat"}));
    EXPECT_EQ(TaskTree::FindChildByName(app, "x.dat")->data.path, dir.File("two/x.dat"));
    EXPECT_TRUE(ui.errors.empty());

    // A file may not replace a directory of the same name. The call fails with the exists message
    // and the children stay as they were.
    EXPECT_FALSE(tree.AddFileToTree(app, MakeFile("three/res", {'r'})));
    EXPECT_EQ(ui.errors, std::vector<std::string>{Exists("res")});
    EXPECT_EQ(Children(app), (std::vector<std::string>{"8:res", "13:x.dat", "13:y.dat"}));
}

TEST_F(PlacementTest, DesktopFilesGoToTheDesktopFolderOfTheirExecUser)
{
    std::string desktop = MakeFile("r.desktop", {});
    // The user comes from the Exec path, here user12, not from the selection in user3.
    WriteText(desktop, "[Desktop Entry]\nExec=/app/user12/bin/run\n");
    ASSERT_TRUE(tree.AddFileToTree(AppDir(3, "somewhere"), desktop));
    EXPECT_EQ(Children(Folder(12, NODE_DESKTOP_FOLDER)), std::vector<std::string>{"15:r.desktop"});

    std::string plain = MakeFile("p.desktop", {});
    WriteText(plain, "[Desktop Entry]\nExec=/app/bin/run\n");
    // Without a user in Exec, the file is an ordinary one: it needs a selected directory and is
    // stored as NODE_OTHER_FILE.
    EXPECT_FALSE(tree.AddFileToTree(nullptr, plain));
    EXPECT_EQ(ui.errors.back(), LoadStr(S_SELECT_DIR));
    ASSERT_TRUE(tree.AddFileToTree(User(1), plain));
    EXPECT_EQ(TaskTree::FindChildByName(User(1), "p.desktop")->data.kind, NODE_OTHER_FILE);
}

TEST_F(PlacementTest, RefusedAndUnreadableFilesLeaveTheTreeAlone)
{
    TASK_NODE* user0 = User(0);
    // Cleared so the final checks show that refused adds leave the modified flag alone, while a
    // successful add sets it.
    tree.SetModified(false);
    size_t before = user0->ChildCount();
    struct Case {
        std::string path;
        std::string message;
    };
    std::string missing = dir.File("missing.app");
    // A directory path, which cannot be opened as a file.
    std::string folder = dir.Tmp().string();
    std::vector<Case> cases = {
        {MakeFile("x.o", ElfFile(0x7F, 1, 0)), LoadStr(S_FILE_NOTALLOW)},
        {MakeFile("bad.bin", SignedFile(10, 0x33, 0, 0)), LoadStr(S_FILE_NOTALLOW)},
        {missing, StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), missing.c_str())},
        {folder, StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), folder.c_str())},
    };
    for (const Case& c : cases) {
        ui.Clear();
        EXPECT_FALSE(tree.AddFileToTree(user0, c.path));
        EXPECT_EQ(ui.errors, std::vector<std::string>{c.message});
        EXPECT_EQ(user0->ChildCount(), before);
    }
    EXPECT_FALSE(tree.Modified());
    ASSERT_TRUE(tree.AddFileToTree(user0, MakeFile("ok.dat", {'k'})));
    EXPECT_TRUE(tree.Modified());
}

}  // namespace
