// Running console programs with their output collected.
#include "common/consoleprogram.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Counts descriptors 0 to 1023 that fcntl accepts. The count is compared before and after a run to
// check that RunConsoleProgram leaves no pipe open.
int OpenDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) >= 0)
            ++count;
    return count;
}

TEST(ConsoleProgram, CollectsBothStreamsAndTheExitCode)
{
    int before = OpenDescriptors();
    ConsoleRunResult r = RunConsoleProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    // Standard error is collected after standard output, and the final newline is dropped.
    EXPECT_EQ(r.output, "out\nerr");
    EXPECT_EQ(OpenDescriptors(), before);

    // With false as the third argument, standard error is left out of the output.
    ConsoleRunResult quiet = RunConsoleProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "", false);
    EXPECT_EQ(quiet.exitCode, 3);
    EXPECT_EQ(quiet.output, "out") << "standard error left out";
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ConsoleProgram, ArgumentsReachTheProgramUntouched)
{
    ConsoleRunResult r = RunConsoleProgram({"printf", "%s|", "a b", "'c'", "$HOME", "x;y", "  \n"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "a b|'c'|$HOME|x;y|  \n|");
}

TEST(ConsoleProgram, LargeOutputTrailingBlanksAndWorkingDirectory)
{
    // The trailing " \r\n\n" is trimmed, and all 100000 bytes come through.
    ConsoleRunResult big = RunConsoleProgram({"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x; printf ' \\r\\n\\n'"});
    ASSERT_TRUE(big.started);
    EXPECT_EQ(big.output, std::string(100000, 'x'));

    ConsoleRunResult pwd = RunConsoleProgram({"pwd"}, "/usr");
    EXPECT_EQ(pwd.output, "/usr");

    ConsoleRunResult killed = RunConsoleProgram({"/bin/sh", "-c", "kill -9 $$"});
    // A program killed by signal 9 reports 128 + 9 = 137.
    EXPECT_EQ(killed.exitCode, 128 + 9);
}

TEST(ConsoleProgram, MissingProgramGivesTheSystemError)
{
    ConsoleRunResult r = RunConsoleProgram({"/nonexistent/program"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.systemError, ENOENT);
    // An empty argument list never starts anything.
    EXPECT_FALSE(RunConsoleProgram({}).started);
}

}  // namespace
