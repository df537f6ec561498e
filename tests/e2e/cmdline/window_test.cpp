// With a display and without -e the main window follows the command line: the exit code comes
// when it closes (here by Ctrl-C), and its settings keep what -p, -b and -i chose.
#include "toolrun.h"
#include "support/pty_pair.h"
#include "support/tdsim_process.h"
#include "support/tool_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace cmdline {
namespace {

class WindowTest : public ToolTest {
protected:
    PtyPair com3;

    void SetUp() override
    {
        ASSERT_TRUE(com3.Ok());
        fs::create_directories(Home());
        std::ofstream(Home() + "/tdtool.ini") << "[Ports]\nCOM3=" << com3.SlavePath() << "\n";
        ASSERT_EQ(Run({"-a", "p.pkg", "-c", "-e", "-m", "0"}).exitCode, 0);
        fs::remove(Home() + "/Result.txt");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override { unsetenv("QT_QPA_PLATFORM"); }

    // Runs tdtool on the offscreen display and closes its window with Ctrl-C after a while.
    TOOL_RUN RunWindow(const std::vector<std::string>& args)
    {
        const auto started = std::chrono::steady_clock::now();
        return RunTool(args, Home(), (dir.Root() / "files").string(), 30000, [&] {
            return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(2500);
        });
    }
    std::string Settings() { return ReadText(Home() + "/tdtool.ini"); }
};

TEST_F(WindowTest, WindowFollowsAndKeepsTheChosenPortRateAndDeleteOption)
{
    TOOL_RUN r = RunWindow({"-a", "p.pkg", "-p", "COM3", "-b", "230400", "-i", "-m", "0"});
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::string settings = Settings();
    EXPECT_TRUE(Contains(settings, "SerialPort = COM3")) << settings;
    EXPECT_TRUE(Contains(settings, "BaudRate = 230400")) << settings;
    EXPECT_TRUE(Contains(settings, "DeleteAllApp = 1")) << settings;
    EXPECT_FALSE(fs::exists(Home() + "/Result.txt"));
}

TEST_F(WindowTest, ARefusedRunStillEndsWithItsCodeWhenTheWindowCloses)
{
    TOOL_RUN r = RunWindow({"-a", "p.pkg", "-b", "12345", "-m", "0"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 252) << r.output;
    EXPECT_TRUE(Contains(r.output, "baud rate 12345 is not offered")) << r.output;
}

// With -m 0 there is never a box, and the offscreen and minimal platforms get none whatever -m
// says: nothing there can close it. A refused run with -e ends at once with its reason and
// code (a box would keep it waiting until the time-out).
TEST_F(WindowTest, RefusalsWithoutABoxEndTheRunWithTheirReason)
{
    struct Case {
        std::vector<std::string> options;
        const char* platform;
        std::string reason;
    };
    const Case cases[] = {
        {{"-a", "missing.pkg", "-e", "-m", "0"}, "offscreen", "package \"missing.pkg\" does not exist; add -c"},
        {{"-a", "x.pkg", "--tcp", "foo", "-l", "-e", "-m", "0"}, "offscreen", "package \"x.pkg\" does not exist"},
        {{"-a", "x.pkg", "-p", "99", "-l", "-e", "-m", "0"}, "offscreen", "package \"x.pkg\" does not exist"},
        {{"-a", "p.pkg", "--tcp", "foo", "-l", "-e", "-m", "0"}, "offscreen", "--tcp \"foo\" is not HOST:PORT"},
        {{"-a", "p.pkg", "-p", "99", "-l", "-e", "-m", "0"}, "offscreen", "port COM99 is not in the port list"},
        {{"-a", "p.pkg", "-b", "12345", "-e", "-m", "1"}, "offscreen", "baud rate 12345 is not offered"},
        {{"-a", "p.pkg", "-b", "12345", "-e"}, "minimal", "baud rate 12345 is not offered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " on " + c.platform);
        setenv("QT_QPA_PLATFORM", c.platform, 1);
        fs::remove(Home() + "/Result.txt");
        const auto started = std::chrono::steady_clock::now();
        TOOL_RUN r = RunTool(c.options, Home(), (dir.Root() / "files").string(), 20000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(r.exitStatus, 252) << r.output;
        EXPECT_EQ(ResultFile(), "Result=-4");
        EXPECT_TRUE(Contains(r.output, c.reason)) << r.output;
    }
}

// The download of -l runs in the progress dialog before the window shows (here with boxes off).
TEST_F(WindowTest, DownloadRunsBeforeTheWindowAndGivesTheExitCode)
{
    TdsimProcess sim({"--pty", "--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    std::ofstream(Home() + "/tdtool.ini", std::ios::app) << "COM6=" << sim.Path() << "\n";
    ASSERT_EQ(Run({"-a", "p.pkg", "-f", MakeFile("a.dat", {'a'}), "-e", "-m", "0"}).exitCode, 0);
    fs::remove(Home() + "/Result.txt");
    std::chrono::steady_clock::time_point ended{};
    TOOL_RUN r = RunTool({"-a", "p.pkg", "-p", "6", "-l", "-m", "0"}, Home(), (dir.Root() / "files").string(), 60000, [&] {
        if (ended == std::chrono::steady_clock::time_point{}) {
            for (const auto& frame : sim.Frames())
                if (frame.value("command", "") == "0xFA")
                    ended = std::chrono::steady_clock::now();
            return false;
        }
        return std::chrono::steady_clock::now() - ended > std::chrono::milliseconds(2500);
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    size_t files = 0;
    for (const auto& frame : sim.Frames())
        files += frame.value("command", "") == "0xF4";
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(Contains(Settings(), "SerialPort = COM6")) << Settings();
}

TEST_F(WindowTest, WithEOrWithoutDisplayNoWindowOpens)
{
    // These return at once: a window would wait for Ctrl-C.
    const auto started = std::chrono::steady_clock::now();
    TOOL_RUN withE = RunTool({"-a", "p.pkg", "-p", "3", "-e", "-m", "0"}, Home(), (dir.Root() / "files").string(), 20000);
    EXPECT_EQ(withE.exitStatus, 0) << withE.output;
    unsetenv("QT_QPA_PLATFORM");
    TOOL_RUN headless = RunTool({"-a", "p.pkg", "-p", "3", "-m", "0"}, Home(), (dir.Root() / "files").string(), 20000);
    EXPECT_EQ(headless.exitStatus, 0) << headless.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace cmdline
