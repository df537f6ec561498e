// Unsafe names are refused by the real tdtool when they are given (-d), when a stored package
// carries them, and folders reached through symbolic links are added as folders (-f).
#include "toolrun.h"

#include "package/packagedocument.h"

namespace {

using namespace cmdline;

class UnsafeNamesTest : public ToolTest {};

TEST_F(UnsafeNamesTest, ClimbingOrAbsoluteDirectoriesAreRefusedWithTheirReason)
{
    const std::string file = MakeFile("a.dat", {'a'});
    const struct {
        std::string directory;
        std::string shown;  // the refused name as the message quotes it
    } cases[] = {
        {"../../etc", "\"..\""}, {"app/../..", "\"..\""}, {"app\\..\\x", "\"..\""}, {"/etc", "\"/etc\""},
        {"\\etc", "\"\\etc\""},  {"app/\x1b[2J", "\" [2J\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        // -m 1 is needed so the refusal text shows up in the output.
        ConsoleRunResult r = Run({"-a", "p.pkg", "-c", "-f", file, "-d", c.directory, "-e", "-m", "1"});
        ASSERT_TRUE(r.started);
        // 0xFF is the low byte of the result -1, which Result.txt checks next.
        EXPECT_EQ(r.exitCode, 0xFF) << r.output;
        EXPECT_EQ(ResultFile(), "Result=-1");
        EXPECT_TRUE(Contains(r.output, c.shown)) << r.output;
        // Although -c is given, a refused name means no package file is created.
        EXPECT_FALSE(fs::exists(dir.File("p.pkg"))) << "nothing is saved";
    }
}

TEST_F(UnsafeNamesTest, StoredPackageWithAClimbingNameDoesNotOpen)
{
    // The body is built field by field: an empty field, user code 1000, a zero byte, three zero
    // counts, then a count of 1 with one entry. That entry has a climbing name, the values 13 and
    // 1, and the single byte 'x'.
    RawPackage raw;
    PutEmpty(raw.body);
    PutU32(raw.body, 1000);
    raw.body.push_back(0);
    for (int list = 0; list < 3; ++list)
        PutU32(raw.body, 0);
    PutU32(raw.body, 1);
    PutName(raw.body, "../../etc/cron.d/job");
    PutU32(raw.body, 13);
    PutU32(raw.body, 1);
    raw.body.push_back('x');
    const std::string package = MakeFile("bad.pkg", raw.Build());
    // Opening this package without -c must fail and quote the stored name exactly.
    ConsoleRunResult r = Run({"-a", package, "-e", "-m", "1"});
    ASSERT_TRUE(r.started);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.output, "\"../../etc/cron.d/job\"")) << r.output;
    // The entry must not be left extracted in TMPDIR.
    EXPECT_TRUE(fs::is_empty(dir.Tmp())) << "no extracted file stays behind";
}

TEST_F(UnsafeNamesTest, LinkToAFolderIsAddedAsTheFolderAndALoopIsReported)
{
    MakeFile("real/one.dat", {'1'});
    MakeFile("real/sub/two.dat", {'2'});
    fs::create_directory_symlink(dir.File("real"), dir.File("linkdir"));
    // The link is followed and its contents are added, under the link's name rather than the
    // target's.
    ConsoleRunResult r = Run({"-a", "p.pkg", "-c", "-f", "linkdir", "-g", "1", "-e", "-m", "0"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    RecordingUi ui;
    PackageDocument doc(ui);
    ASSERT_TRUE(doc.OpenPackage(dir.File("p.pkg")));
    TASK_NODE* user1 = doc.Tree().UserSpaceNode()->Child(0);
    TASK_NODE* linkdir = TaskTree::FindChildByName(user1, "linkdir");
    ASSERT_NE(linkdir, nullptr);
    EXPECT_NE(TaskTree::FindChildByName(linkdir, "one.dat"), nullptr);
    TASK_NODE* sub = TaskTree::FindChildByName(linkdir, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(TaskTree::FindChildByName(sub, "two.dat"), nullptr);

    // A link back up makes a loop: reported, the run fails and the package stays as it was.
    fs::create_directory_symlink(dir.File("real"), dir.File("real/sub/back"));
    // The bytes are taken before the looping run so they can be compared after it fails.
    const Bytes saved = ReadBytes(dir.File("p.pkg"));
    r = Run({"-a", "p.pkg", "-f", "linkdir", "-g", "2", "-e", "-m", "1"});
    EXPECT_EQ(r.exitCode, 0xFF) << r.output;
    // The loop may be reported through either the real path or the linked path.
    EXPECT_TRUE(Contains(r.output, "real/sub/back") || Contains(r.output, "linkdir/sub/back")) << r.output;
    // The failing run must leave the saved package unchanged.
    EXPECT_EQ(ReadBytes(dir.File("p.pkg")), saved);
}

}  // namespace
