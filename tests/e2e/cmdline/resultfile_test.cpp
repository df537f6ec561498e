// Result.txt tells the line script the truth: replaced whole, or the run fails loudly.
#include "toolrun.h"

#include <sys/stat.h>

namespace cmdline {
namespace {

using ResultFileTest = ToolTest;

TEST_F(ResultFileTest, AStaleResultIsReplacedEvenWhenTheFileIsReadOnly)
{
    fs::create_directories(Home());
    MakeFile("../home/Result.txt", {'R', 'e', 's', 'u', 'l', 't', '=', '0'});
    chmod((Home() + "/Result.txt").c_str(), 0444);
    ConsoleRunResult r = Run({"-a", "missing.pkg", "-e", "-m", "0"});
    EXPECT_EQ(r.exitCode, 252) << r.output;
    EXPECT_EQ(ResultFile(), "Result=-4");
    struct stat st {};
    ASSERT_EQ(stat((Home() + "/Result.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing of the temporary file stays beside it.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(Home()))
        entries += entry.path().filename().string().rfind("Result.txt", 0) == 0;
    EXPECT_EQ(entries, 1);
}

TEST_F(ResultFileTest, AResultThatCannotBeWrittenFailsTheRunWithTheReason)
{
    // A directory where the file belongs cannot be replaced, not even by root.
    fs::create_directories(fs::path(Home()) / "Result.txt" / "keep");
    ConsoleRunResult r = Run({"-a", "new.pkg", "-c", "-e", "-m", "0"}, {"TDTOOL_HOME=" + Home()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.output, "cannot write the result file")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Result.txt")) << r.output;
}

TEST_F(ResultFileTest, AHomeThatCannotExistStopsTheRunBeforeAnythingIsWritten)
{
    ConsoleRunResult r = Run({"-a", "new.pkg", "-c", "-e", "-m", "0"}, {"TDTOOL_HOME=/proc/nope"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.output, "/proc/nope")) << r.output;
    EXPECT_TRUE(Contains(r.output, "cannot be created")) << r.output;
}

}  // namespace
}  // namespace cmdline
