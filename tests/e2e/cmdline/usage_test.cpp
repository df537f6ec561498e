// tdtool --help and --version, and the refusal of a command line it cannot read.
#include "toolrun.h"

namespace cmdline {
namespace {

using UsageTest = ToolTest;

// The trailing space in fragments such as "-c " and "-4 " stops them matching inside a longer
// word. "-4 " to "-1 " stand for the exit codes listed in the help.
TEST_F(UsageTest, HelpListsEveryOptionRateExitCodeAndCommand)
{
    ConsoleRunResult r = Run({"--help"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* part : {"-a PATH", "-c ", "-f PATH", "-g N", "-d DIR", "-p N", "-b RATE", "-i ", "-t ", "-l ",
                             "-e ", "-m ", "--tcp HOST:PORT", "--wait SECONDS", "--batch", "--filter", "--probe",
                             "115200, 230400, 460800, 921600", "-4 ", "-3 ", "-2 ", "-1 ", "Result.txt"})
        EXPECT_TRUE(Contains(r.output, part)) << part;
    // The short form must print exactly the same text as --help, byte for byte.
    EXPECT_EQ(Run({"-h"}).output, r.output);
}

// A display that does not exist: opening the window would fail, so success shows none opened.
TEST_F(UsageTest, HelpAndVersionNeverOpenTheWindow)
{
    // Both options must succeed and print something even though the only display given cannot be
    // opened.
    for (const char* option : {"--help", "--version"}) {
        ConsoleRunResult r = Run({option}, {"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"});
        EXPECT_EQ(r.exitCode, 0) << option << ": " << r.output;
        EXPECT_FALSE(r.output.empty()) << option;
    }
    EXPECT_TRUE(Contains(Run({"--version"}).output, "tdtool 1."));
}

TEST_F(UsageTest, UnreadableCommandLinesAreRefusedWithTheirReason)
{
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // A trailing -m, --tcp or --wait has no value after it. A bare word such as "stray.txt" is not
    // taken as an argument of any option.
    const Case cases[] = {
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"-a", "p.pkg", "-c", "-x"}, "unknown option -x"},
        {{"-a", "p.pkg", "-c", "-e", "-m"}, "option -m needs a value"},
        {{"-a", "p.pkg", "-c", "--tcp"}, "option --tcp needs a value"},
        {{"-a", "p.pkg", "-c", "--wait"}, "option --wait needs a value"},
        {{"-a", "p.pkg", "-c", "stray.txt"}, "unexpected argument \"stray.txt\""},
    };
    for (const Case& c : cases) {
        ConsoleRunResult r = Run(c.args);
        ASSERT_TRUE(r.started);
        // Exit code 2 is kept for command lines that cannot be read, whichever reason applies.
        EXPECT_EQ(r.exitCode, 2) << c.reason << ": " << r.output;
        EXPECT_TRUE(Contains(r.output, c.reason)) << r.output;
        EXPECT_TRUE(Contains(r.output, "tdtool --help")) << r.output;
        // Refused before anything ran: no package was made.
        EXPECT_FALSE(fs::exists(dir.File("p.pkg"))) << c.reason;
    }
}

}  // namespace
}  // namespace cmdline
