// Finding a child by name goes through an index; it must name the first child of that name
// through additions, replacements, renames and removals.
#include "../package/packagetestkit.h"

#include "package/tasktree.h"

using namespace testkit;

namespace {

TEST(ChildNameIndex, FollowsRenamesRemovalsAndReplacements)
{
    ScratchDir dir;
    RecordingUi ui;
    TaskTree tree(ui);
    TASK_NODE* user = tree.EnsureUserDirectory(1000, 0);
    TASK_NODE* a = tree.EnsureAppDirectory(user, "a");
    TASK_NODE* b = tree.EnsureAppDirectory(user, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(TaskTree::FindChildByName(user, "a"), a);

    ASSERT_TRUE(tree.RenameNode(a, "b"));
    EXPECT_EQ(TaskTree::FindChildByName(user, "a"), nullptr);
    EXPECT_EQ(TaskTree::FindChildByName(user, "b"), a) << "the first of two";
    tree.RemoveTaskNode(a);
    EXPECT_EQ(TaskTree::FindChildByName(user, "b"), b);
    ASSERT_TRUE(tree.RenameNode(b, "c"));
    EXPECT_EQ(TaskTree::FindChildByName(user, "b"), nullptr);
    EXPECT_EQ(TaskTree::FindChildByName(user, "c"), b);

    // A file of the same name replaces the old one in its place and in the index.
    WriteText(dir.File("x"), "1");
    TaskFile file{NODE_OTHER_FILE, 0, dir.File("x"), "x.dat", false};
    TASK_NODE* first = tree.PlaceFile(b, file);
    tree.EnsureAppDirectory(b, "later");
    TASK_NODE* second = tree.PlaceFile(b, file);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(b->Child(0), second);
    EXPECT_EQ(TaskTree::FindChildByName(b, "x.dat"), second);

    // Thousands of files in one folder are all found.
    for (int i = 0; i < 5000; ++i)
        ASSERT_NE(tree.PlaceFile(b, {NODE_OTHER_FILE, 0, dir.File("x"), "f" + std::to_string(i), false}), nullptr);
    for (int i = 0; i < 5000; i += 499)
        EXPECT_EQ(TaskTree::FindChildByName(b, "f" + std::to_string(i))->data.name, "f" + std::to_string(i));
    EXPECT_TRUE(ui.errors.empty());
}

}  // namespace
