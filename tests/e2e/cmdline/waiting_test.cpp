// Waiting for a terminal that does not answer: the reason is printed once per change, --wait
// gives up with -1 and that reason, Ctrl-C says "stopped".
#include "toolrun.h"
#include "support/pty_pair.h"
#include "support/tool_process.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cmdline {
namespace {

// A loopback port nobody listens on: bound once to learn a free number, then closed.
int RefusingPort()
{
    // Binding with a zero port (sin_port is zero after value-initialisation) lets the kernel
    // choose a free one, and getsockname reads back the number it chose. After close nothing
    // listens there, so a connect to it is refused. On failure this returns -1, which the callers
    // reject with ASSERT_GT.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(sa.sin_port);
}

// The search restarts one past each hit, so overlapping matches count: "aa" occurs 3 times in
// "aaaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class WaitingTest : public ToolTest {
protected:
    // Every test starts with p.pkg holding one file of one byte, made without a window or boxes.
    // If that fails, the test stops here.
    void SetUp() override { ASSERT_EQ(Run({"-a", "p.pkg", "-c", "-f", MakeFile("a.dat", {'a'}), "-e", "-m", "0"}).exitCode, 0); }
};

TEST_F(WaitingTest, GivingUpOnARefusedAddressNamesTheReasonOnce)
{
    int port = RefusingPort();
    ASSERT_GT(port, 0);
    // Exit statuses keep only the low 8 bits, so a result of -1 leaves the process as 255.
    ConsoleRunResult r = Run({"-a", "p.pkg", "--tcp", "127.0.0.1:" + std::to_string(port), "--wait", "2", "-l", "-e", "-m", "0"});
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_EQ(ResultFile(), "Result=-1");
    // The tool retries for 2 s, but an unchanged reason must be printed only once.
    EXPECT_EQ(Count(r.output, "waiting for the terminal: connection refused"), 1u) << r.output;
    EXPECT_TRUE(Contains(r.output, "gave up waiting for the terminal after 2 s: connection refused")) << r.output;
}

// Inside a network namespace of its own, with no route anywhere, so no name query leaves it.
TEST_F(WaitingTest, AnUnresolvableHostIsReportedAsNoSuchHost)
{
    // The probe decides whether this machine can make a network namespace before the real run
    // relies on one.
    if (RunConsoleProgram({"/usr/bin/unshare", "-n", "/bin/true"}).exitCode != 0)
        GTEST_SKIP() << "cannot make a network namespace here (unshare -n)";
    // env removes the three display variables so no window can open, and it hands TDTOOL_HOME to
    // the tool.
    ConsoleRunResult r = RunConsoleProgram(
        {"/usr/bin/unshare", "-n", "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
         "TDTOOL_HOME=" + Home(), TDTOOL_PATH, "-a", "p.pkg", "--tcp", "no-such-host.invalid:5000", "--wait", "2",
         "-l", "-e", "-m", "0"},
        (dir.Root() / "files").string());
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_EQ(Count(r.output, "waiting for the terminal: no such host"), 1u) << r.output;
    EXPECT_TRUE(Contains(r.output, "gave up waiting for the terminal after 2 s: no such host")) << r.output;
}

TEST_F(WaitingTest, ASilentSerialTerminalIsReportedAsNoHandshake)
{
    PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    // Nothing is ever written to the pty's other side, so a handshake sent to COM4 goes
    // unanswered.
    std::ofstream(Home() + "/tdtool.ini", std::ios::app) << "[Ports]\nCOM4=" << silent.SlavePath() << "\n";
    ConsoleRunResult r = Run({"-a", "p.pkg", "-p", "COM4", "--wait", "3", "-l", "-e", "-m", "0"});
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_EQ(Count(r.output, "waiting for the terminal: no answer to the handshake"), 1u) << r.output;
    EXPECT_TRUE(Contains(r.output, "gave up waiting for the terminal after 3 s: no answer to the handshake")) << r.output;
}

TEST_F(WaitingTest, CtrlCWhileWaitingSaysStoppedInTheActiveLanguage)
{
    int port = RefusingPort();
    ASSERT_GT(port, 0);
    const std::string output = Home() + "/tool-output.txt";
    struct Case {
        const char* language;
        const char* refused;
        const char* stopped;
    };
    // For each language the ini is rewritten, not appended to. The output file is removed so that
    // the predicate cannot see the previous language's text. Ctrl-C is sent once the refusal
    // appears, and -2 shows as status 254.
    for (const Case& c : {Case{"ENG", "connection refused", "stopped"}, Case{"CHS", "连接被拒绝", "已停止"}}) {
        std::ofstream(Home() + "/tdtool.ini") << "[Options]\nLanguage=" << c.language << "\n";
        fs::remove(output);
        TOOL_RUN r = RunTool({"-a", "p.pkg", "--tcp", "127.0.0.1:" + std::to_string(port), "-l", "-e", "-m", "0"},
                             Home(), (dir.Root() / "files").string(), 30000,
                             [&] { return Contains(ReadText(output), c.refused); });
        EXPECT_FALSE(r.timedOut) << c.language;
        EXPECT_EQ(r.exitStatus, 254) << r.output;
        EXPECT_TRUE(Contains(r.output, c.stopped)) << r.output;
        EXPECT_EQ(ResultFile(), "Result=-2");
    }
}

TEST_F(WaitingTest, WaitMustBeASecondCount)
{
    // Text, zero, a negative value and a fraction are all refused as a command-line error with
    // exit code 2.
    for (const char* value : {"abc", "0", "-5", "1.5"}) {
        ConsoleRunResult r = Run({"-a", "p.pkg", "--wait", value, "-l", "-e"});
        EXPECT_EQ(r.exitCode, 2) << value;
        EXPECT_TRUE(Contains(r.output, "is not a number of seconds")) << r.output;
    }
}

}  // namespace
}  // namespace cmdline
