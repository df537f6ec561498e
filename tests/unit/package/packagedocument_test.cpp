// Saving and reopening whole trees, the files the package owns, and save failures.
#include "packagetestkit.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "package/packagedocument.h"
#include "package/packagetree.h"

#include <sys/stat.h>

using namespace testkit;
using enum StringId;

namespace {

// One line per node: depth, kind, extra, clearData, name and a digest of the file content.
std::string Describe(const TASK_NODE* node, int depth = 0)
{
    // Each line holds the node's kind, extra and clearData, so a node that reopens with a
    // different kind, CID or clear flag changes the text even when its name matches.
    std::string line = std::string(static_cast<size_t>(depth) * 2, ' ') +
                       std::to_string(node->data.kind) + " " + std::to_string(node->data.extra) +
                       " " + std::to_string(node->data.clearData) + " " + node->data.name;
    if (!node->data.path.empty())
        line += " [" + Hex(ReadBytes(node->data.path)) + "]";
    std::string text = line + "\n";
    for (size_t i = 0; i < node->ChildCount(); ++i)
        text += Describe(node->Child(i), depth + 1);
    return text;
}

class PackageDocumentTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingUi ui;
    // The tree reference is bound to the document's tree, so it must be declared after doc.
    PackageDocument doc{ui};
    TaskTree& tree = doc.Tree();

    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir.File(name);
        // Names such as "no/such/dir" can contain folders, so the parents are created before
        // writing.
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, bytes);
        return path;
    }

    // A tree with a file of every kind in every place the writer knows.
    void BuildFullTree()
    {
        // With a null parent the tree places each file by its content. The content test below
        // shows libx.so ending up in user 1004's libraries and run.desktop in its desktop files.
        ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("fw.bin", SignedFile(600, 0x0A, 0, 0))));
        ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("a.bmp", LogoFile())));
        ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("b.bmp", LogoFile())));
        ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("cfg.HWCFG", {'a', '=', '1'})));
        // User directories are made for codes 1000 and 1004, the second with clear flag 1.
        TASK_NODE* user0 = tree.EnsureUserDirectory(1000, 0);
        TASK_NODE* user4 = tree.EnsureUserDirectory(1004, 1);
        TASK_NODE* app = tree.EnsureAppDirectory(user4, "app1");
        TASK_NODE* res = tree.EnsureAppDirectory(app, "res");
        ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("libx.so", SignedFile(500, 0x04, 4, 0x0102))));
        ASSERT_TRUE(tree.AddFileToTree(app, MakeFile("main.app", SignedFile(700, 0x06, 4, 0x0304))));
        ASSERT_TRUE(tree.AddFileToTree(app, MakeFile("in_app.so", ElfFile(0x7F, 3, 0))));
        ASSERT_TRUE(tree.AddFileToTree(res, MakeFile("logo.dat", Filled(33, 2))));
        ASSERT_TRUE(tree.AddFileToTree(user4, MakeFile("top.txt", {'t'})));
        ASSERT_TRUE(tree.AddFileToTree(TaskTree::FindChildByKind(user0, NODE_FONTS_FOLDER),
                                       MakeFile("f.ttf", Filled(50, 4))));
        // The file is created empty and then given its text, since MakeFile only takes bytes.
        std::string desktop = MakeFile("run.desktop", {});
        WriteText(desktop, "[Desktop Entry]\nExec=/app/user4/bin/run\n");
        ASSERT_TRUE(tree.AddFileToTree(nullptr, desktop));
        ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
    }
};

TEST_F(PackageDocumentTest, SavedTreeReopensWithTheSameContent)
{
    BuildFullTree();
    std::string before = Describe(tree.Root());
    std::string path = dir.File("full.pkg");
    ASSERT_TRUE(doc.SavePackage(path));
    EXPECT_FALSE(tree.Modified());
    EXPECT_EQ(doc.PackageFileName(), "full.pkg");
    EXPECT_EQ(ui.paths.back(), path);
    Bytes file = ReadBytes(path);
    // The version is big-endian in bytes 29 and 30. Two logos and a configuration file require
    // version 3.
    EXPECT_EQ(file[29] << 8 | file[30], 3);
    // The total size is stored little-endian in bytes 23 to 26 and must equal the file length.
    EXPECT_EQ(file[23] | file[24] << 8 | file[25] << 16 | file[26] << 24, static_cast<int>(file.size()));

    ASSERT_TRUE(doc.OpenPackage(path));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(Describe(tree.Root()), before);
    EXPECT_FALSE(tree.Modified());
    // Reopened files live in the package's folder in the temporary directory and belong to
    // their nodes.
    EXPECT_EQ(dir.TempFiles().size(), 11u);
    // Two levels up: each file sits in the package folder, which sits directly in the temporary
    // directory.
    EXPECT_EQ(fs::path(tree.FirmwareNode()->data.path).parent_path().parent_path(), dir.Tmp());

    // Writing the reopened tree again gives the same bytes.
    std::string again = dir.File("again.pkg");
    ASSERT_TRUE(doc.SavePackage(again));
    // Saving what was read must reproduce the file byte for byte, including the digest.
    EXPECT_EQ(ReadBytes(again), file);
}

TEST_F(PackageDocumentTest, ContentOfTreeListsApplicationFilesDepthFirst)
{
    BuildFullTree();
    // The users come in ascending code order, so index 1 is user 1004.
    PackageContent content = PackageContentOfTree(tree, true);
    EXPECT_TRUE(content.deleteAllApps);
    ASSERT_EQ(content.users.size(), 2u);
    const PackageUserBlock& user4 = content.users[1];
    EXPECT_EQ(user4.userCode, 1004u);
    EXPECT_EQ(user4.clearData, 1);
    ASSERT_EQ(user4.libraries.size(), 1u);
    EXPECT_EQ(user4.libraries[0].cid, 0x0102u);
    ASSERT_EQ(user4.desktopFiles.size(), 1u);
    std::vector<std::string> names;
    for (const auto& a : user4.appFiles)
        names.push_back(a.pathName + ":" + std::to_string(a.fileKind) + ":" + std::to_string(a.cid));
    // The res subdirectory was made before main.app was added, so its file comes first. 772 is
    // 0x0304, the CID given to main.app. in_app.so is kind 12 with CID 0.
    EXPECT_EQ(names, (std::vector<std::string>{"app1/res/logo.dat:13:0", "app1/main.app:10:772",
                                               "app1/in_app.so:12:0", "top.txt:13:0"}));
}

int OpenDescriptors()
{
    int count = 0;
    // The iterator's own descriptor is counted in every call, so comparing two counts cancels it
    // out.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        count += entry.path().empty() ? 0 : 1;
    return count;
}

TEST_F(PackageDocumentTest, ClosingOrReplacingThePackageDeletesItsTemporaryFilesOnly)
{
    const int descriptors = OpenDescriptors();
    BuildFullTree();
    std::string path = dir.File("p.pkg");
    ASSERT_TRUE(doc.SavePackage(path));
    ASSERT_TRUE(doc.OpenPackage(path));
    ASSERT_FALSE(dir.TempFiles().empty());

    // A file the operator keeps in the temporary directory is not the package's to delete.
    std::string own = (dir.Tmp() / "TempOperatorFile.dat").string();
    WriteBytes(own, Filled(10, 1));
    TASK_NODE* user4 = TaskTree::FindChildByKind(tree.UserSpaceNode(), 1004);
    // The file is added from where it lies, so its node points at a path the package did not
    // extract. Removing the node must leave the file on disk.
    ASSERT_TRUE(tree.AddFileToTree(user4, own));
    tree.RemoveTaskNode(TaskTree::FindChildByName(user4, "TempOperatorFile.dat"));
    EXPECT_TRUE(fs::exists(own));

    // Removing a user directory deletes the temporary files below it.
    size_t before = dir.TempFiles().size();
    std::string mainApp = TaskTree::FindChildByName(TaskTree::FindChildByName(user4, "app1"), "main.app")->data.path;
    EXPECT_TRUE(tree.RemoveNodeByOperator(user4));
    EXPECT_FALSE(fs::exists(mainApp));
    // Six extracted files were under user 1004: libx.so, run.desktop, main.app, in_app.so,
    // logo.dat and top.txt.
    EXPECT_EQ(dir.TempFiles().size(), before - 6);

    ASSERT_TRUE(doc.OpenPackage(""));
    EXPECT_TRUE(doc.PackagePath().empty());
    EXPECT_TRUE(doc.DigestText().empty());
    EXPECT_EQ(ui.digests.back(), "");
    // After the close only the operator's file remains in the temporary directory, and 462 shows
    // no descriptor was left open.
    EXPECT_EQ(dir.TempFiles(), std::vector<std::string>{own});
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(PackageDocumentTest, UnopenableLocalFilesAreReportedAndLeaveConsistentCounts)
{
    std::string fw = MakeFile("fw.bin", SignedFile(600, 0x0A, 0, 0));
    std::string lib = MakeFile("l.so", ElfFile(0x7F, 3, 0));
    std::string font = MakeFile("f.ttf", Filled(9, 1));
    std::string app = MakeFile("a.app", ElfFile(0x7F, 2, 0));
    std::string keep = MakeFile("keep.dat", Filled(8, 1));
    ASSERT_TRUE(tree.AddFileToTree(nullptr, fw));
    ASSERT_TRUE(tree.AddFileToTree(nullptr, lib));
    TASK_NODE* user0 = tree.EnsureUserDirectory(1000, 0);
    ASSERT_TRUE(tree.AddFileToTree(TaskTree::FindChildByKind(user0, NODE_FONTS_FOLDER), font));
    ASSERT_TRUE(tree.AddFileToTree(user0, app));
    ASSERT_TRUE(tree.AddFileToTree(user0, keep));
    // The files are deleted after being added, so the tree still holds nodes whose local files
    // cannot be opened at save time.
    for (const std::string& gone : {fw, lib, font, app})
        fs::remove(gone);

    std::string path = dir.File("partial.pkg");
    ui.Clear();
    ASSERT_TRUE(doc.SavePackage(path));
    std::vector<std::string> expected;
    for (const std::string& gone : {fw, lib, font, app})
        expected.push_back(StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), gone.c_str()));
    EXPECT_EQ(ui.errors, expected);

    Bytes body;
    PutEmpty(body);                   // firmware stand-in
    PutU32(body, 1000);
    body.push_back(0);
    // The library and font lists keep their count of 1 with an empty record, while the application
    // list leaves the missing file out and counts only keep.dat.
    PutU32(body, 1);                  // library stand-in: empty name, CID 0, size 0
    PutName(body, "");
    PutU32(body, 0);
    PutU32(body, 0);
    PutU32(body, 1);                  // font stand-in
    PutEmpty(body);
    PutU32(body, 0);                  // no desktop files
    PutU32(body, 1);                  // the missing application is left out
    PutName(body, "keep.dat");
    PutU32(body, 13);
    PutU32(body, 8);
    Bytes data = Filled(8, 1);
    body.insert(body.end(), data.begin(), data.end());
    Bytes file = ReadBytes(path);
    // Byte 79 is where the body starts after the header.
    EXPECT_EQ(Bytes(file.begin() + 79, file.end()), body);
    // The partly saved package must still open.
    ASSERT_TRUE(doc.OpenPackage(path));
}

TEST_F(PackageDocumentTest, FailedSavesKeepTheTreeModifiedAndTheOldPackage)
{
    ASSERT_TRUE(tree.AddFileToTree(nullptr, MakeFile("fw.bin", SignedFile(600, 0x0A, 0, 0))));
    std::string path = dir.File("keep.pkg");
    ASSERT_TRUE(doc.SavePackage(path));
    Bytes old = ReadBytes(path);

    // A stored name the format cannot hold.
    TASK_NODE* user0 = tree.EnsureUserDirectory(1000, 0);
    ASSERT_TRUE(tree.AddFileToTree(user0, MakeFile("n.dat", Filled(4, 1))));
    TASK_NODE* node = TaskTree::FindChildByName(user0, "n.dat");
    // 2048 bytes is one more than the longest name the reader accepts (2047, tested in the file
    // tests).
    ASSERT_TRUE(tree.RenameNode(node, std::string(2048, 'L')));
    ui.Clear();
    EXPECT_FALSE(doc.SavePackage(path));
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], StrPrintf(LoadStr(S_NAME_TOO_LONG_FMT), std::string(2048, 'L').c_str()));
    EXPECT_TRUE(ui.infos.empty());
    EXPECT_TRUE(tree.Modified());
    // A failed save leaves the earlier package file byte for byte as it was.
    EXPECT_EQ(ReadBytes(path), old);

    // A folder that does not exist.
    std::string nowhere = dir.File("no/such/dir/x.pkg");
    ui.Clear();
    EXPECT_FALSE(doc.SavePackage(nowhere));
    EXPECT_EQ(ui.errors, std::vector<std::string>{StrPrintf(LoadStr(S_CREATE_FILE_FAILED_FMT), nowhere.c_str())});

    // Nothing half-written is left beside the package.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Root() / "files"))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    // No temporary or partial file is left beside the packages after either failure.
    EXPECT_EQ(names, (std::vector<std::string>{"fw.bin", "keep.pkg", "n.dat"}));
}

TEST_F(PackageDocumentTest, SavingReplacesAnExistingFileAndKeepsItsPermissions)
{
    std::string path = dir.File("perm.pkg");
    WriteText(path, "not a package");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(doc.SavePackage(path));
    // 84 bytes is the empty package, so the old text was fully replaced, not overwritten in part.
    EXPECT_EQ(ReadBytes(path).size(), 84u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The saved file keeps the 0640 mode of the file it replaced.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
