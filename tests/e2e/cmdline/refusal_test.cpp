// A run that cannot start says why, also with message boxes off (-m 0).
#include "toolrun.h"
#include "support/pty_pair.h"

#include <fstream>

namespace cmdline {
namespace {

// The port list maps COM3 to a real pseudo-terminal and COM5 to a device that does not exist.
// SetUp also makes p.pkg, so each refusal concerns only the option under test.
class RefusalTest : public ToolTest {
protected:
    PtyPair com3;

    void SetUp() override
    {
        // Without a pseudo-terminal, the COM3 cases cannot mean anything, so the test stops here.
        ASSERT_TRUE(com3.Ok());
        fs::create_directories(Home());
        std::ofstream(Home() + "/tdtool.ini") << "[Ports]\nCOM3=" << com3.SlavePath()
                                               << "\nCOM5=/dev/pts/no-such-pty\n";
        ASSERT_EQ(Run({"-a", "p.pkg", "-c", "-e", "-m", "0"}).exitCode, 0);
    }
};

TEST_F(RefusalTest, EachRefusalPrintsItsReasonWithBoxesOff)
{
    MakeFile("broken.pkg", Bytes(200, 'x'));
    MakeFile("add.dat", {'d'});
    struct Case {
        std::vector<std::string> options;
        std::string reason;
    };
    const Case cases[] = {
        {{"-a", "p.pkg", "-p", "9"}, "port COM9 is not in the port list ([Ports]"},
        {{"-a", "p.pkg", "-p", "5"}, "port COM5: its device /dev/pts/no-such-pty is missing"},
        {{"-a", "p.pkg", "-p", "/dev/ttyUSB7"}, "device /dev/ttyUSB7 does not exist"},
        {{"-a", "p.pkg", "-b", "12345"}, "baud rate 12345 is not offered; choose one of: 115200, 230400, 460800, 921600"},
        {{"-a", "p.pkg", "--tcp", "foo"}, "--tcp \"foo\" is not HOST:PORT"},
        {{"-a", "p.pkg", "--tcp", "127.0.0.1"}, "--tcp \"127.0.0.1\" is not HOST:PORT"},
        {{"-a", "p.pkg", "--tcp", ":5000"}, "--tcp \":5000\" is not HOST:PORT"},
        {{"-a", "p.pkg", "--tcp=127.0.0.1:99999"}, "--tcp \"127.0.0.1:99999\" is not HOST:PORT"},
        {{"-a", "broken.pkg"}, "broken.pkg\" is not a download package"},
        {{"-a", "missing.pkg", "-f", "add.dat"}, "package \"missing.pkg\" does not exist; add -c"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        // -e and -m 0 are appended to every case, so each reason must be printed with message
        // boxes off.
        args.insert(args.end(), {"-e", "-m", "0"});
        ConsoleRunResult r = Run(args);
        ASSERT_TRUE(r.started);
        // 252 is the low byte of -4.
        EXPECT_EQ(r.exitCode, 252) << c.reason << ": " << r.output;
        EXPECT_EQ(ResultFile(), "Result=-4") << c.reason;
        EXPECT_TRUE(Contains(r.output, c.reason)) << r.output;
    }
    // The refused run without -c must not have created the package.
    EXPECT_FALSE(fs::exists(dir.File("missing.pkg")));
    // The batch download refuses a rate the same way.
    ConsoleRunResult batch = Run({"-a", "p.pkg", "--batch", "-b", "12345"});
    // The batch download also exits 252 for an unoffered rate.
    EXPECT_EQ(batch.exitCode, 252) << batch.output;
    EXPECT_TRUE(Contains(batch.output, "baud rate 12345 is not offered; choose one of: 115200")) << batch.output;
}

TEST_F(RefusalTest, PortNamedComNWorksLikeItsNumber)
{
    // "3", "COM3" and "com3" must all reach the COM3 pseudo-terminal, finishing silently with exit
    // code 0.
    for (const char* port : {"3", "COM3", "com3"}) {
        ConsoleRunResult r = Run({"-a", "p.pkg", "-p", port, "-e", "-m", "0"});
        EXPECT_EQ(r.exitCode, 0) << port << ": " << r.output;
        EXPECT_EQ(r.output, "") << port;
    }
}

}  // namespace
}  // namespace cmdline
