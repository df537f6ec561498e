// Folders reached through symbolic links are added as the folders they stand for; a link that
// leads back into a folder being added is reported and skipped instead of recursing for ever.
#include "../package/packagetestkit.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "package/packagedocument.h"

using namespace testkit;
using enum StringId;

namespace {

class DroppedLinksTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so ui exists before doc takes it in its constructor.
    ScratchDir dir;
    RecordingUi ui;
    PackageDocument doc{ui};

    fs::path Files() const { return dir.Root() / "files"; }
    void Make(const fs::path& relative, const std::string& text = "data")
    {
        // Creates the parent folders first, so nested paths such as "real/sub/b.dat" can be
        // written.
        fs::create_directories((Files() / relative).parent_path());
        WriteText((Files() / relative).string(), text);
    }
    TASK_NODE* User0() { return doc.Tree().EnsureUserDirectory(1000, 0); }
    // "kind:name" of the node's children, depth first, with "/" for each level.
    static void Walk(const TASK_NODE* node, const std::string& prefix, std::vector<std::string>& out)
    {
        for (size_t i = 0; i < node->ChildCount(); ++i) {
            const TASK_NODE* child = node->Child(i);
            // Kinds are shown as numbers: in the expectations, 13 is a .dat file and 8 a folder.
            out.push_back(prefix + std::to_string(child->data.kind) + ":" + child->data.name);
            Walk(child, prefix + child->data.name + "/", out);
        }
    }
    std::vector<std::string> Below(const TASK_NODE* node)
    {
        std::vector<std::string> out;
        Walk(node, "", out);
        return out;
    }
};

TEST_F(DroppedLinksTest, LinkToAFolderIsAddedAsThatFolder)
{
    Make("real/a.dat");
    Make("real/sub/b.dat");
    fs::create_directory_symlink(Files() / "real", Files() / "linkdir");
    // sublink points at a sibling inside real, not at a folder being added, so sub's content
    // appears a second time under the link's name.
    fs::create_directory_symlink(Files() / "real/sub", Files() / "real/sublink");
    TASK_NODE* user = User0();
    doc.AddDroppedPaths(user, {(Files() / "linkdir").string()});
    // The message is only built when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
    // The added folder keeps the link's name, linkdir, not the target's name, real.
    const TASK_NODE* app = TaskTree::FindChildByName(user, "linkdir");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Below(app), (std::vector<std::string>{"13:a.dat", "8:sub", "sub/13:b.dat", "8:sublink",
                                                    "sublink/13:b.dat"}));
}

TEST_F(DroppedLinksTest, LinkBackIntoTheFolderIsReportedAndSkipped)
{
    Make("loop/c.dat");
    Make("loop/inner/d.dat");
    fs::create_directory_symlink(Files() / "loop", Files() / "loop/inner/back");
    // A relative "." target makes self point at loop itself, the shortest loop there is.
    fs::create_directory_symlink(".", Files() / "loop/self");
    TASK_NODE* user = User0();
    doc.AddDroppedPaths(user, {(Files() / "loop").string()});
    const TASK_NODE* app = TaskTree::FindChildByName(user, "loop");
    ASSERT_NE(app, nullptr);
    // Neither loop link leaves a node. Each is reported once, inner/back before self.
    EXPECT_EQ(Below(app), (std::vector<std::string>{"13:c.dat", "8:inner", "inner/13:d.dat"}));
    EXPECT_EQ(ui.errors, (std::vector<std::string>{
                             StrPrintf(LoadStr(S_LINK_LOOP_FMT), (Files() / "loop/inner/back").c_str()),
                             StrPrintf(LoadStr(S_LINK_LOOP_FMT), (Files() / "loop/self").c_str())}));
}

}  // namespace
