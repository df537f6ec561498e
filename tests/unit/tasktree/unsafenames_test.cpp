// Names that would climb out of a directory, start at the root or carry separators or control
// characters are refused where they enter the tree: added by the operator (files, folders,
// application directories, renames) and read from a stored package.
#include "../package/packagetestkit.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "package/packagedocument.h"
#include "package/storedname.h"

#include <unistd.h>

using namespace testkit;
using enum StringId;

namespace {

struct NameCase {
    const char* what;
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

const std::vector<NameCase> kUnsafeNames = {
    {"DotDot", ".."},
    {"Dot", "."},
    {"Empty", ""},
    {"Backslash", "a\\b"},
    {"BackslashClimb", "..\\..\\etc"},
    {"Slash", "a/b"},
    {"Absolute", "/etc"},
    {"LineBreak", "app\nforged"},
    {"Escape", "app\x1b[2J"},
    {"Delete", "app\x7f"},
    {"Nul", std::string("app\0x", 5)},
};

class UnsafeNameTest : public ::testing::TestWithParam<NameCase> {
protected:
    ScratchDir dir;
    RecordingUi ui;
    PackageDocument doc{ui};
    TaskTree& tree = doc.Tree();

    TASK_NODE* User0() { return tree.EnsureUserDirectory(1000, 0); }
    std::string Refusal(const std::string& name)
    {
        std::string shown = name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        return StrPrintf(LoadStr(S_UNSAFE_NAME_FMT), shown.c_str());
    }
};

TEST_P(UnsafeNameTest, IsRefusedAsDirectoryFileAndRename)
{
    const std::string& name = GetParam().name;
    EXPECT_FALSE(IsSafeEntryName(name));
    TASK_NODE* user = User0();
    size_t before = user->ChildCount();
    ui.Clear();

    EXPECT_EQ(tree.EnsureAppDirectory(user, name), nullptr);
    EXPECT_EQ(tree.AddTaskNode(user, NODE_APP_DIRECTORY, 0, "", name, 0), nullptr) << "the window's way";
    TaskFile file;
    file.path = dir.File("data");
    file.name = name;
    WriteText(file.path, "x");
    EXPECT_EQ(tree.PlaceFile(user, file), nullptr);
    EXPECT_EQ(user->ChildCount(), before);

    TASK_NODE* app = tree.EnsureAppDirectory(user, "app");
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(tree.RenameNode(app, name));
    EXPECT_EQ(app->data.name, "app");

    // Each refusal says why; a rename to a name with "/" or an empty one is refused before.
    ASSERT_GE(ui.errors.size(), 3u);
    EXPECT_EQ(ui.errors[0], Refusal(name));
}

// A stored package that names such a file or directory does not open. (A stored name ends at
// its NUL, an empty one marks an empty record and a slash separates stored directories, so
// those cases have no stored form.)
class StoredUnsafeNameTest : public UnsafeNameTest {};

TEST_P(StoredUnsafeNameTest, StoredPackageWithTheNameIsRefused)
{
    const std::string& name = GetParam().name;
    for (const std::string& stored : {name, "app/" + name, name + "/file.dat"}) {
        SCOPED_TRACE(stored);
        RawPackage raw;
        PutEmpty(raw.body);  // firmware
        PutU32(raw.body, 1000);
        raw.body.push_back(0);
        PutU32(raw.body, 0);
        PutU32(raw.body, 0);
        PutU32(raw.body, 0);
        PutU32(raw.body, 1);
        PutName(raw.body, stored);
        PutU32(raw.body, 13);
        PutU32(raw.body, 3);
        raw.body.insert(raw.body.end(), {'a', 'b', 'c'});
        std::string path = dir.File("unsafe.pkg");
        WriteBytes(path, raw.Build());
        ui.Clear();
        EXPECT_FALSE(doc.OpenPackage(path));
        ASSERT_EQ(ui.errors.size(), 1u);
        std::string shown = stored;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        EXPECT_EQ(ui.errors[0], StrPrintf(LoadStr(S_PKG_UNSAFE_NAME_FMT), path.c_str(), shown.c_str()));
        EXPECT_TRUE(fs::is_empty(dir.Tmp())) << "no extracted file stays behind";
    }
}

std::string CaseName(const ::testing::TestParamInfo<NameCase>& info) { return info.param.what; }

std::vector<NameCase> StoredForms()
{
    std::vector<NameCase> cases;
    for (const NameCase& c : kUnsafeNames)
        if (!c.name.empty() && c.name.find('\0') == std::string::npos && c.name != "a/b")
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest, ::testing::ValuesIn(kUnsafeNames), CaseName);
INSTANTIATE_TEST_SUITE_P(Names, StoredUnsafeNameTest, ::testing::ValuesIn(StoredForms()), CaseName);

TEST(StoredNames, SafeNamesAndPathsPass)
{
    // "\x81\x5C" is "乗" in GB18030: its second byte is not a backslash.
    for (const char* name : {"a", "app.bin", "..a", "a..", "终端.txt", "\xB2\xE2.txt", "with space", "\x81\x5C.txt"})
        EXPECT_TRUE(IsSafeEntryName(name)) << name;
    for (const char* path : {"a/b/c.bin", "x", "demo/res/logo.bmp"})
        EXPECT_TRUE(IsSafeStoredPath(path)) << path;
    for (const char* path : {"/a", "a//b", "a/", "a/../b", "a\\b/c", "a/./b"})
        EXPECT_FALSE(IsSafeStoredPath(path)) << path;
}

}  // namespace
