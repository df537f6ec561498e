// tdtool's unattended command line, run as a real process without a display.
#include "support/test_paths.h"
#include "common/consoleprogram.h"
#include "package/packagedocument.h"

#include "../../unit/package/packagetestkit.h"

#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Each test gets its own ScratchDir. tdtool keeps its home under dir.Root()/"home", where
// Result.txt is read back, and runs in dir.Root()/"files". Relative names passed to the tool, such
// as "p.pkg", are later read through dir.File, so both must name the same folder.
class CommandLineTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // Runs tdtool with the scratch home and temporary directory and no display.
    ConsoleRunResult Run(const std::vector<std::string>& options)
    {
        // env unsets DISPLAY and WAYLAND_DISPLAY so the tool finds no display. The home and
        // temporary-directory assignments come before TDTOOL_PATH, so they reach only the tool's
        // environment.
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                         "TDTOOL_HOME=" + (dir.Root() / "home").string(),
                                         "TMPDIR=" + dir.Tmp().string(), TDTOOL_PATH};
        // Options are appended after the program path, so env hands them to tdtool as its own
        // arguments.
        argv.insert(argv.end(), options.begin(), options.end());
        // The second argument is the working directory that relative option values resolve
        // against.
        return RunConsoleProgram(argv, (dir.Root() / "files").string());
    }
    // Result.txt is written under TDTOOL_HOME, so this path must match the home that Run sets.
    std::string ResultFile() { return ReadText((dir.Root() / "home" / "Result.txt").string()); }
    // Parent folders are created first so nested names like "src/app/conf/a.ini" work. The full
    // path is returned so tests can pass it straight to -f.
    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, bytes);
        return path;
    }
};

// Each child is rendered as "kind:name". A null node yields an empty list because of the node
// check in the loop condition, so a missing folder fails the comparison instead of crashing.
std::vector<std::string> Children(const TASK_NODE* node)
{
    std::vector<std::string> out;
    for (size_t i = 0; node && i < node->ChildCount(); ++i)
        out.push_back(std::to_string(node->Child(i)->data.kind) + ":" + node->Child(i)->data.name);
    return out;
}

TEST_F(CommandLineTest, NewEmptyPackage)
{
    ConsoleRunResult r = Run({"-a", "new.pkg", "-c", "-e", "-m", "0"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ResultFile(), "Result=0");
    Bytes file = ReadBytes(dir.File("new.pkg"));
    // An empty package is exactly 84 bytes.
    ASSERT_EQ(file.size(), 84u);
    // Offsets 47 up to 79 hold 32 bytes that must equal the digest RawPackage computes over the
    // whole file.
    EXPECT_EQ(Bytes(file.begin() + 47, file.begin() + 79), RawPackage::PackageDigest(file));
    EXPECT_EQ(r.output, "");  // -m 0: no message boxes
}

TEST_F(CommandLineTest, FolderBelowApplicationDirectoriesOfUser2)
{
    MakeFile("src/app/run", ElfFile(0x7F, 2, 0));
    MakeFile("src/app/conf/a.ini", {'a', '=', '1'});
    MakeFile("src/readme.txt", {'r'});
    // -g 2 places the folder below user2. The -d value "app1\\res/" mixes a backslash with a
    // trailing slash, and the tree checks below show it becomes app1 then res.
    ConsoleRunResult r = Run({"-a", "p.pkg", "-c", "-f", "src", "-g", "2", "-d", "app1\\res/", "-e", "-m", "0"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ResultFile(), "Result=0");

    RecordingUi ui;
    PackageDocument doc(ui);
    ASSERT_TRUE(doc.OpenPackage(dir.File("p.pkg")));
    TaskTree& tree = doc.Tree();
    // Only user2 exists, as a node of kind 1002.
    EXPECT_EQ(Children(tree.UserSpaceNode()), std::vector<std::string>{"1002:user2"});
    TASK_NODE* user2 = tree.UserSpaceNode()->Child(0);
    // user2 holds lib, Desktop, fonts and app1, with kinds 5 to 8. app1 is the directory named by
    // -d.
    EXPECT_EQ(Children(user2), (std::vector<std::string>{"5:lib", "6:Desktop", "7:fonts", "8:app1"}));
    TASK_NODE* res = TaskTree::FindChildByName(TaskTree::FindChildByName(user2, "app1"), "res");
    ASSERT_NE(res, nullptr);
    TASK_NODE* src = TaskTree::FindChildByName(res, "src");
    ASSERT_NE(src, nullptr);
    // The source folder itself stays a node. The ELF file "run" comes out as kind 10 and
    // readme.txt as kind 13.
    EXPECT_EQ(Children(src), (std::vector<std::string>{"8:app", "13:readme.txt"}));
    TASK_NODE* app = TaskTree::FindChildByName(src, "app");
    EXPECT_EQ(Children(app), (std::vector<std::string>{"8:conf", "10:run"}));
    // After OpenPackage, data.path points to a readable file carrying the original bytes.
    EXPECT_EQ(ReadBytes(TaskTree::FindChildByName(app, "run")->data.path), ElfFile(0x7F, 2, 0));
    EXPECT_EQ(ReadText(TaskTree::FindChildByName(TaskTree::FindChildByName(app, "conf"), "a.ini")->data.path), "a=1");
    // This run had no -i and the flag reads false. The next test passes -i and expects it true.
    EXPECT_FALSE(doc.DeleteAllApps());
}

TEST_F(CommandLineTest, AddingToAnExistingPackageKeepsItsContent)
{
    ASSERT_EQ(Run({"-a", "p.pkg", "-c", "-f", MakeFile("one.dat", {'1'}), "-e"}).exitCode, 0);
    // Without -c, the existing p.pkg is opened and extended rather than replaced.
    ConsoleRunResult r = Run({"-a", "p.pkg", "-f", MakeFile("fw.bin", SignedFile(10, 0x0A, 0, 0)), "-i", "-e", "-m", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ResultFile(), "Result=0");
    RecordingUi ui;
    PackageDocument doc(ui);
    ASSERT_TRUE(doc.OpenPackage(dir.File("p.pkg")));
    EXPECT_NE(doc.Tree().FirmwareNode(), nullptr);
    // one.dat, added with no -g, is found under the first user node.
    EXPECT_NE(TaskTree::FindChildByName(doc.Tree().UserSpaceNode()->Child(0), "one.dat"), nullptr);
    EXPECT_TRUE(doc.DeleteAllApps());
}

TEST_F(CommandLineTest, FailuresGiveTheirResultCodesAndLeaveThePackageAlone)
{
    ASSERT_EQ(Run({"-a", "p.pkg", "-c", "-e"}).exitCode, 0);
    const Bytes original = ReadBytes(dir.File("p.pkg"));
    MakeFile("broken.pkg", {'x'});
    struct Case {
        std::vector<std::string> options;
        int result;
    };
    // Refusals before any step, such as a missing or broken package, an unknown port or an
    // unoffered baud rate, give -4. Failing steps, such as a missing source file, an object file,
    // user 16 or an unwritable path, give -1.
    const Case cases[] = {
        {{"-a", "missing.pkg", "-e", "-m", "0"}, -4},
        {{"-a", "broken.pkg", "-e", "-m", "0"}, -4},
        {{"-a", "p.pkg", "-p", "99", "-e", "-m", "0"}, -4},
        {{"-a", "p.pkg", "-b", "12345", "-e", "-m", "0"}, -4},
        {{"-a", "p.pkg", "-f", "no-such-file", "-e", "-m", "0"}, -1},
        {{"-a", "p.pkg", "-c", "-f", MakeFile("x.o", ElfFile(0x7F, 1, 0)), "-e", "-m", "0"}, -1},
        {{"-a", "p.pkg", "-f", MakeFile("d.dat", {'d'}), "-g", "16", "-e", "-m", "0"}, -1},
        {{"-a", "no/such/dir/p.pkg", "-c", "-e", "-m", "0"}, -1},
    };
    for (const Case& c : cases) {
        ConsoleRunResult r = Run(c.options);
        ASSERT_TRUE(r.started);
        // The exit code is the result's low byte: -4 becomes 252 and -1 becomes 255.
        EXPECT_EQ(r.exitCode, c.result & 0xFF) << c.options[1];
        // Result.txt keeps the signed value.
        EXPECT_EQ(ResultFile(), "Result=" + std::to_string(c.result)) << c.options[1];
        // Every case, including those naming another package, must leave p.pkg byte for byte as it
        // was.
        EXPECT_EQ(ReadBytes(dir.File("p.pkg")), original) << c.options[1];
    }
}

// -m 0 silences the messages of the steps (here the admission of an object file); a refusal
// that stops the run before any step is printed whatever -m says.
TEST_F(CommandLineTest, MessagesOfTheStepsAppearUnlessMIsOtherThan1)
{
    // An ELF with the third argument 1 is the object file that the step refuses.
    const std::string object = MakeFile("x.o", ElfFile(0x7F, 1, 0));
    ConsoleRunResult quiet = Run({"-a", "p.pkg", "-c", "-f", object, "-e", "-m", "0"});
    EXPECT_EQ(quiet.exitCode, 255);
    EXPECT_EQ(quiet.output, "");
    // Both -m 1 and no -m at all print the step's message, so the default acts like -m 1.
    for (std::vector<std::string> loudOptions : {std::vector<std::string>{"-m", "1"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"-a", "p.pkg", "-c", "-f", object, "-e"};
        args.insert(args.end(), loudOptions.begin(), loudOptions.end());
        ConsoleRunResult loud = Run(args);
        EXPECT_EQ(loud.exitCode, 255);
        EXPECT_NE(loud.output.find("cannot be added"), std::string::npos) << loud.output;
    }
    // Even with -m 0, this refusal still names the package.
    ConsoleRunResult refused = Run({"-a", "missing.pkg", "-e", "-m", "0"});
    EXPECT_NE(refused.output.find("missing.pkg"), std::string::npos) << refused.output;
}

TEST_F(CommandLineTest, WithoutEThereIsNoResultFile)
{
    ConsoleRunResult r = Run({"-a", "p.pkg", "-c", "-m", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.Root() / "home" / "Result.txt"));
    // The package is still saved without -e, at the same 84 bytes as the empty one above.
    EXPECT_EQ(ReadBytes(dir.File("p.pkg")).size(), 84u);
}

}  // namespace
