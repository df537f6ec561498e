// The parameter files of a package's task tree: which node files become tabs and in what
// order, and writing edits back into the node files (only edited ones, atomically).
#include "../package/packagetestkit.h"

#include "package/tasktree.h"
#include "params/paramset.h"

#include <sys/stat.h>

using namespace testkit;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class ParamSetTest : public ::testing::Test {
protected:
    ScratchDir scratch_;
    RecordingUi ui_;
    TaskTree tree_{ui_};

    TASK_NODE* AddFile(TASK_NODE* parent, const std::string& name, const std::string& bytes,
                       int32_t kind = NODE_OTHER_FILE)
    {
        std::string path = scratch_.File(std::to_string(counter_++) + "-" + name);
        WriteAll(path, bytes);
        TaskFile file;
        file.kind = kind;
        file.path = path;
        file.name = name;
        return tree_.PlaceFile(parent, file);
    }

    int counter_ = 0;
};

TEST_F(ParamSetTest, TabsForTxtFilesWithSeparatorInWalkOrder)
{
    TASK_NODE* user1 = tree_.EnsureUserDirectory(1001, 0);
    TASK_NODE* user0 = tree_.EnsureUserDirectory(1000, 0);
    TASK_NODE* app = tree_.EnsureAppDirectory(user1, "pay");
    AddFile(user1, "b.txt", "B=1\n&.\n");
    AddFile(app, "inner.TXT", "I=1\n&.\n");
    AddFile(user1, "plain.txt", "just=text\n");            // no "&.": no tab
    AddFile(user1, "conf.ini", "C=1\n&.\n");               // not ".txt"
    AddFile(user0, "a.txt", "A=1\n&.\n");
    AddFile(user0, "font.txt", "F=1\n&.\n", NODE_FONT_FILE);  // not kind 13
    ASSERT_TRUE(ui_.errors.empty());

    ParamSet set;
    set.Load(tree_.Root());
    std::vector<std::string> names;
    for (size_t i = 0; i < set.Count(); ++i)
        names.push_back(set.Source(i).name);
    // user1 was made first, so it comes first; its application directory before its files
    // when it was added first.
    std::vector<std::string> expected;
    for (size_t u = 0; u < tree_.UserSpaceNode()->ChildCount(); ++u) {
        const std::string dir = tree_.UserSpaceNode()->Child(u)->data.name;
        if (dir == "user1")
            expected.insert(expected.end(), {"inner.TXT", "b.txt"});
        else
            expected.push_back("a.txt");
    }
    EXPECT_EQ(names, expected);
}

TEST_F(ParamSetTest, WriteBackChangesOnlyEditedFiles)
{
    TASK_NODE* user0 = tree_.EnsureUserDirectory(1000, 0);
    const std::string editedBytes = "A=1\r\nB=2\r\n&.\r\nA=INT[0,99]\r\n";
    const std::string untouchedBytes = "X=1\n&.\n";
    TASK_NODE* edited = AddFile(user0, "edit.txt", editedBytes);
    TASK_NODE* untouched = AddFile(user0, "keep.txt", untouchedBytes);
    ::chmod(edited->data.path.c_str(), 0600);
    struct stat before {};
    ASSERT_EQ(::stat(untouched->data.path.c_str(), &before), 0);

    ParamSet set;
    set.Load(tree_.Root());
    ASSERT_EQ(set.Count(), 2u);
    ParamFile& file = set.Source(0).file;
    ASSERT_TRUE(file.SetValue(0, "42"));
    std::string error;
    ASSERT_TRUE(set.WriteBack(error)) << error;
    EXPECT_EQ(ReadAll(edited->data.path), "A=42\r\nB=2\r\n&.\r\nA=INT[0,99]\r\n");
    struct stat after {};
    ASSERT_EQ(::stat(edited->data.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(untouched->data.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadAll(untouched->data.path), untouchedBytes);
    // No temporary file is left beside them.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(edited->data.path).parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(ParamSetTest, InvalidEditsNameFileAndLineAndFailedWritesAreReported)
{
    TASK_NODE* user0 = tree_.EnsureUserDirectory(1000, 0);
    TASK_NODE* node = AddFile(user0, "p.txt", "A=12\n&.\nA=NUMBER[2,4]\n");
    ParamSet set;
    set.Load(tree_.Root());
    ASSERT_EQ(set.Count(), 1u);
    ASSERT_TRUE(set.Source(0).file.SetValue(0, "1"));
    std::vector<std::string> invalid = set.InvalidEdits();
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].rfind("p.txt: ", 0), 0u) << invalid[0];
    EXPECT_NE(invalid[0].find("1"), std::string::npos);

    // The folder of the node file is gone: the write fails and says so.
    ASSERT_TRUE(set.Source(0).file.SetValue(0, "123"));
    fs::remove_all(fs::path(node->data.path).parent_path());
    std::string error;
    EXPECT_FALSE(set.WriteBack(error));
    EXPECT_NE(error.find("p.txt"), std::string::npos) << error;
}

} // namespace
