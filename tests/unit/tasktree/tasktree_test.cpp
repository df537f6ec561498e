// The frame of the tree, removal rules, drops, and the queries of the download job.
#include "../package/packagetestkit.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "package/packagedocument.h"

using namespace testkit;
using enum StringId;

namespace {

// Lists the children as "kind:name" in order; the list is empty for a null node.
std::vector<std::string> Children(const TASK_NODE* node)
{
    std::vector<std::string> out;
    for (size_t i = 0; node && i < node->ChildCount(); ++i)
        out.push_back(std::to_string(node->Child(i)->data.kind) + ":" + node->Child(i)->data.name);
    return out;
}

// The tree belongs to the document. The reference is declared after doc, so it binds to an already
// built document.
class TreeTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingUi ui;
    PackageDocument doc{ui};
    TaskTree& tree = doc.Tree();

    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, bytes);
        return path;
    }
};

TEST_F(TreeTest, EmptyTreeHasTheRootAndItsFourGroups)
{
    EXPECT_EQ(tree.Root()->data.name, LoadStr(S_DOWNLOAD_INFO));
    // Four groups in fixed order: firmware (kind 2), start logo (16), config (20) and user space
    // (3), with names from the string table.
    EXPECT_EQ(Children(tree.Root()),
              (std::vector<std::string>{std::string("2:") + LoadStr(S_FIRMWARE),
                                        std::string("16:") + LoadStr(S_START_LOGO),
                                        std::string("20:") + LoadStr(S_CONFIG_FILE),
                                        std::string("3:") + LoadStr(S_USER_SPACE)}));
    EXPECT_FALSE(tree.Modified());
    // A new tree has no single-entry nodes yet, so these queries return null.
    EXPECT_EQ(tree.MachineTypeNode(), nullptr);
    EXPECT_EQ(tree.FirmwareNode(), nullptr);
    EXPECT_EQ(tree.PukNode(), nullptr);
    EXPECT_EQ(tree.ConfigFileNode(), nullptr);
    EXPECT_EQ(tree.UserSpaceNode()->data.kind, NODE_USER_SPACE);
    EXPECT_EQ(tree.StartLogoGroup()->data.kind, NODE_START_LOGO_GROUP);
}

TEST_F(TreeTest, EnsureUserDirectoryCreatesOnceWithItsFolders)
{
    // Code 1012 gives "user12" with lib, Desktop and fonts folders (kinds 5, 6, 7). The clearData
    // argument 1 is stored.
    TASK_NODE* u12 = tree.EnsureUserDirectory(1012, 1);
    ASSERT_NE(u12, nullptr);
    EXPECT_EQ(u12->data.name, "user12");
    EXPECT_EQ(Children(u12), (std::vector<std::string>{"5:lib", "6:Desktop", "7:fonts"}));
    // A second call returns the same node and does not overwrite clearData with its 0.
    EXPECT_EQ(tree.EnsureUserDirectory(1012, 0), u12);
    EXPECT_EQ(u12->data.clearData, 1);
    // Codes 999 and 1016 are refused, so no directory is made and null comes back.
    EXPECT_EQ(tree.EnsureUserDirectory(999, 0), nullptr);
    EXPECT_EQ(tree.EnsureUserDirectory(1016, 0), nullptr);
    EXPECT_TRUE(tree.Modified());
    EXPECT_TRUE(u12->expanded && tree.UserSpaceNode()->expanded);
    // clearData is kept for user directories only.
    TASK_NODE* app = tree.AddTaskNode(u12, NODE_APP_DIRECTORY, 0, "", "a", 1);
    EXPECT_EQ(app->data.clearData, 0);
    EXPECT_EQ(tree.Selected(), app);
    EXPECT_EQ(UserCodeOf(app), 1012);
    EXPECT_EQ(UserCodeOf(tree.FirmwareGroup()), 0);
}

TEST_F(TreeTest, FixedNodesCannotBeRemovedByTheOperator)
{
    TASK_NODE* u0 = tree.EnsureUserDirectory(1000, 0);
    std::vector<TASK_NODE*> fixed = {tree.Root(), tree.FirmwareGroup(), tree.StartLogoGroup(),
                                     tree.ConfigGroup(), tree.UserSpaceNode()};
    for (int32_t kind : {NODE_LIB_FOLDER, NODE_DESKTOP_FOLDER, NODE_FONTS_FOLDER})
        fixed.push_back(TaskTree::FindChildByKind(u0, kind));
    // Cleared so the final check proves that refused removals and renames do not mark the tree
    // modified.
    tree.SetModified(false);
    for (TASK_NODE* node : fixed) {
        EXPECT_FALSE(tree.RemoveNodeByOperator(node)) << node->data.name;
        EXPECT_FALSE(tree.RenameNode(node, "other")) << node->data.name;
    }
    // The root still has its four groups, and user0 its three folders.
    EXPECT_EQ(tree.Root()->ChildCount(), 4u);
    EXPECT_EQ(u0->ChildCount(), 3u);
    EXPECT_FALSE(tree.Modified());

    TASK_NODE* app = tree.EnsureAppDirectory(u0, "app");
    ASSERT_TRUE(tree.AddFileToTree(app, MakeFile("a.dat", {'a'})));
    // A name with a slash, or one that is blank, is refused. Surrounding spaces are trimmed on a
    // valid rename.
    EXPECT_FALSE(tree.RenameNode(app, "a/b"));
    EXPECT_FALSE(tree.RenameNode(app, "  "));
    ASSERT_TRUE(tree.RenameNode(app, "  renamed "));
    EXPECT_EQ(app->data.name, "renamed");
    // A user directory can be removed along with its contents. Only tree nodes go; the source file
    // on disk remains.
    EXPECT_TRUE(tree.RemoveNodeByOperator(u0));
    EXPECT_EQ(tree.UserSpaceNode()->ChildCount(), 0u);
    EXPECT_TRUE(fs::exists(dir.File("a.dat")));  // the operator's own file stays
}

TEST_F(TreeTest, JobQueriesAndNodeFiles)
{
    std::string fw = MakeFile("fw.bin", SignedFile(10, 0x0A, 0, 0));
    ASSERT_TRUE(tree.AddFileToTree(nullptr, fw));
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("c.hwcfg", {'c'})));
    ASSERT_EQ(tree.FirmwareNode()->data.kind, NODE_FIRMWARE_FILE);
    ASSERT_EQ(tree.ConfigFileNode()->data.name, "c.hwcfg");

    // The returned stream reads the node's source file, so its first four bytes equal those
    // written.
    std::FILE* file = tree.OpenNodeFile(tree.FirmwareNode());
    ASSERT_NE(file, nullptr);
    Bytes head(4);
    ASSERT_EQ(std::fread(head.data(), 1, 4, file), 4u);
    Bytes content = SignedFile(10, 0x0A, 0, 0);
    EXPECT_EQ(head, Bytes(content.begin(), content.begin() + 4));
    EXPECT_TRUE(TaskTree::CloseNodeFile(file));
    // Closing a null stream reports failure.
    EXPECT_FALSE(TaskTree::CloseNodeFile(nullptr));

    fs::remove(fw);
    // Once the source file is gone, opening returns null and reports one open-failed error naming
    // the path.
    EXPECT_EQ(tree.OpenNodeFile(tree.FirmwareNode()), nullptr);
    EXPECT_EQ(ui.errors, std::vector<std::string>{StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), fw.c_str())});
}

TEST_F(TreeTest, FolderDroppedOnAUserDirectoryBecomesApplicationDirectories)
{
    MakeFile("pkgsrc/app1/bin/run", ElfFile(0x7F, 2, 0));
    MakeFile("pkgsrc/app1/data.txt", {'d'});
    MakeFile("pkgsrc/app1/lib/x.so", ElfFile(0x7F, 3, 0));
    TASK_NODE* u0 = tree.EnsureUserDirectory(1000, 0);
    // The folder becomes application directory app1 under user0. Its subfolders become application
    // directories (kind 8), and each file is classified as if added alone.
    doc.AddDroppedPaths(u0, {dir.File("pkgsrc/app1")});
    EXPECT_TRUE(ui.errors.empty());
    TASK_NODE* app1 = TaskTree::FindChildByName(u0, "app1");
    ASSERT_NE(app1, nullptr);
    EXPECT_EQ(Children(app1), (std::vector<std::string>{"8:bin", "13:data.txt", "8:lib"}));
    EXPECT_EQ(Children(TaskTree::FindChildByName(app1, "bin")), std::vector<std::string>{"10:run"});
    EXPECT_EQ(Children(TaskTree::FindChildByName(app1, "lib")), std::vector<std::string>{"12:x.so"});
    EXPECT_TRUE(TaskTree::FindChildByName(app1, "lib")->expanded);

    // Dropped again on a file inside app1: the file's directory is the target.
    doc.AddDroppedPaths(TaskTree::FindChildByName(app1, "data.txt"), {dir.File("pkgsrc/app1/bin")});
    EXPECT_EQ(Children(TaskTree::FindChildByName(app1, "bin")), std::vector<std::string>{"10:run"});
    EXPECT_EQ(app1->ChildCount(), 3u);
}

TEST_F(TreeTest, FolderDroppedOnTheFirmwareGroupOrNothingIsIgnored)
{
    MakeFile("src/app/a.dat", {'a'});
    // Neither the firmware group nor an empty selection takes a folder; both drop it without an
    // error.
    doc.AddDroppedPaths(tree.FirmwareGroup(), {dir.File("src/app")});
    doc.AddDroppedPaths(nullptr, {dir.File("src/app")});
    EXPECT_EQ(tree.FirmwareGroup()->ChildCount(), 0u);
    EXPECT_EQ(tree.UserSpaceNode()->ChildCount(), 0u);
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(TreeTest, DroppedPackageAsksWhenTheTreeIsModified)
{
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("fw.bin", SignedFile(10, 0x0A, 0, 0))));
    std::string pkg = dir.File("Other.PKG");
    ASSERT_TRUE(doc.SavePackage(pkg));
    // This marks the tree modified after the save cleared the flag, so opening the package must
    // ask first.
    TASK_NODE* u0 = tree.EnsureUserDirectory(1000, 0);  // modified again
    ui.Clear();
    ui.answers = {false};
    doc.AddDroppedPaths(u0, {pkg});
    EXPECT_EQ(ui.questions, std::vector<std::string>{LoadStr(S_FILE_MODIFY_SAVE)});
    // After No, nothing is opened, and user0 (the child of kind 1000) is still there.
    EXPECT_NE(TaskTree::FindChildByKind(tree.UserSpaceNode(), 1000), nullptr);

    // Yes opens it; the paths after it have no target any more.
    ui.answers = {true};
    // The saved package has no user directories, so opening it empties user space and removes u0.
    // after.dat then fails with S_SELECT_DIR.
    doc.AddDroppedPaths(u0, {pkg, MakeFile("after.dat", {'x'})});
    EXPECT_EQ(doc.PackagePath(), pkg);
    EXPECT_EQ(tree.UserSpaceNode()->ChildCount(), 0u);
    EXPECT_EQ(ui.errors.back(), LoadStr(S_SELECT_DIR));

    // Unmodified: opened without a question (and No is the default answer).
    ui.Clear();
    doc.AddDroppedPaths(nullptr, {pkg});
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_FALSE(tree.Modified());
}

}  // namespace
