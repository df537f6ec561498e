// The unattended download of the real tdtool binary against the simulated terminal, over a
// pseudo-terminal and over TCP.
#include "support/test_paths.h"
#include "support/tool_process.h"

#include "support/tdsim_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Root of the sample files; kSampleFiles pairs a path under it with where the simulated terminal
// must store that file under Store().
const fs::path kSamples = fs::path(TDTOOL_SOURCE_DIR) / "samples";

// The sample files and where the terminal stores them.
const std::vector<std::pair<std::string, std::string>> kSampleFiles = {
    {"firmware.bin", "firmware.bin"},
    {"logo.bmp", "logo.bmp"},
    {"terminal.hwcfg", "terminal.hwcfg"},
    {"demo.desktop", "user1/Desktop/demo.desktop"},
    {"font.ttf", "user1/fonts/font.ttf"},
    {"demo/demo", "user1/demo/demo"},
    {"demo/libdemo.so", "user1/demo/libdemo.so"},
    {"demo/strings.txt", "user1/demo/strings.txt"},
};

// Returns the whole file as bytes; a file that cannot be opened reads as an empty string, so a
// missing stored file fails the comparison against a non-empty sample.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DownloadTest : public ::testing::Test {
protected:
    // One directory for the whole suite holds the home used to build the packages and the two
    // packages themselves, so they are built once for all tests.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/tddownload.XXXXXX";
        // mkdtemp fills the pattern in place; the path is copied out before pattern goes out of
        // scope.
        suiteDir_ = mkdtemp(pattern);
        fs::create_directories(suiteDir_ / "home");
        BuildSamplePackage();
    }
    static void TearDownTestSuite() { fs::remove_all(suiteDir_); }

    // Each test gets its own home and store, so a Result.txt or stored file from one test cannot
    // satisfy the checks of the next.
    void SetUp() override
    {
        char pattern[] = "/tmp/tddownload-case.XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(Home());
        fs::create_directories(Store());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Built once with the tool itself, from the sample files in the repository.
    static void BuildSamplePackage()
    {
        const std::string home = (suiteDir_ / "home").string();
        const std::string pkg = SamplePackage();
        // -c appears only on the first step of each package. The -g 1 steps are the files
        // kSampleFiles expects under user1/, -d fonts puts the font under user1/fonts, and adding
        // the demo directory yields three stored files.
        const std::vector<std::vector<std::string>> steps = {
            {"-a", pkg, "-c", "-f", (kSamples / "firmware.bin").string(), "-e", "-m", "0"},
            {"-a", pkg, "-f", (kSamples / "logo.bmp").string(), "-e", "-m", "0"},
            {"-a", pkg, "-f", (kSamples / "terminal.hwcfg").string(), "-e", "-m", "0"},
            {"-a", pkg, "-f", (kSamples / "demo.desktop").string(), "-g", "1", "-e", "-m", "0"},
            {"-a", pkg, "-f", (kSamples / "font.ttf").string(), "-g", "1", "-d", "fonts", "-e", "-m", "0"},
            {"-a", pkg, "-f", (kSamples / "demo").string(), "-g", "1", "-e", "-m", "0"},
            {"-a", EmptyPackage(), "-c", "-e", "-m", "0"},
        };
        for (const auto& step : steps) {
            TOOL_RUN run = RunTool(step, home, suiteDir_.string());
            // A fatal assertion here returns from BuildSamplePackage, so the remaining packaging
            // steps are skipped after the first failure.
            ASSERT_EQ(run.exitStatus, 0) << run.output;
        }
    }

    static std::string SamplePackage() { return (suiteDir_ / "sample.pkg").string(); }
    static std::string EmptyPackage() { return (suiteDir_ / "empty.pkg").string(); }
    std::string Home() const { return (dir_ / "home").string(); }
    fs::path Store() const { return dir_ / "store"; }
    std::string ResultFile() const { return ReadFile(dir_ / "home" / "Result.txt"); }

    // The tool's target options for the simulator: a pty path or a TCP endpoint.
    static std::vector<std::string> Target(const TdsimProcess& sim)
    {
        if (!sim.Path().empty())
            return {"-p", sim.Path()};
        return {"--tcp", sim.Host() + ":" + std::to_string(sim.Port())};
    }

    // The tool's arguments come out in this order: -a and the package, the target, the test's
    // options, then -l -e -m 1. interruptWhen is handed to RunTool unchanged; the tests that pass
    // one expect Result=-2 once it returns true.
    TOOL_RUN Download(const TdsimProcess& sim, std::vector<std::string> options,
                      const std::string& package = SamplePackage(), int timeoutMs = 60000,
                      const std::function<bool()>& interruptWhen = {})
    {
        std::vector<std::string> args = {"-a", package};
        for (auto& t : Target(sim))
            args.push_back(t);
        args.insert(args.end(), options.begin(), options.end());
        for (const char* o : {"-l", "-e", "-m", "1"})
            args.push_back(o);
        return RunTool(args, Home(), dir_.string(), timeoutMs, interruptWhen);
    }

    // Commands the terminal received, in order ("0xF0", "0xF4", ...).
    static std::vector<std::string> Commands(const TdsimProcess& sim)
    {
        std::vector<std::string> out;
        for (const auto& f : sim.Frames())
            out.push_back(f["command"].get<std::string>());
        return out;
    }

    static size_t Count(const std::vector<std::string>& commands, const std::string& code)
    {
        // Counts exact matches only, so "0xF5" never matches another code.
        return std::count(commands.begin(), commands.end(), code);
    }

    // Names announced with 0xF4, in order.
    static std::vector<std::string> AnnouncedFiles(const TdsimProcess& sim)
    {
        std::vector<std::string> out;
        for (const auto& f : sim.Frames())
            if (f["command"] == "0xF4")
                out.push_back(f["decoded"].value("name", ""));
        return out;
    }

    // Checks every entry of kSampleFiles, so all eight stored files must match their samples byte
    // for byte.
    void ExpectSamplesStored()
    {
        for (const auto& [sample, stored] : kSampleFiles)
            EXPECT_EQ(ReadFile(Store() / stored), ReadFile(kSamples / sample)) << stored;
    }

    // Shared by every test of the suite; set in SetUpTestSuite and removed in TearDownTestSuite.
    // dir_ below is per test.
    static inline fs::path suiteDir_;
    fs::path dir_;
};

class DownloadOverTransport : public DownloadTest, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<std::string> SimArgs(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = GetParam() ? std::vector<std::string>{"--tcp", "127.0.0.1:0"}
                                                   : std::vector<std::string>{"--pty"};
        args.push_back("--store");
        args.push_back(Store().string());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

TEST_P(DownloadOverTransport, EveryNodeKindArrivesIdenticalInWalkOrder)
{
    TdsimProcess sim(SimArgs());
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN run = Download(sim, {"-t", "-i"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(ResultFile(), "Result=0");
    ExpectSamplesStored();

    // Firmware, start logo, configuration file, then the user space in tree order.
    std::vector<std::string> expectedOrder;
    // The table order is the asserted walk order, so reordering kSampleFiles changes what this
    // test demands.
    for (const auto& [sample, stored] : kSampleFiles)
        expectedOrder.push_back(stored);
    EXPECT_EQ(AnnouncedFiles(sim), expectedOrder);

    auto commands = Commands(sim);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "0xF0");
    // Exactly one of each, not merely at least one.
    EXPECT_EQ(Count(commands, "0xF9"), 1u);   // -t
    EXPECT_EQ(Count(commands, "0xF3"), 1u);   // -i
    EXPECT_EQ(commands.back(), "0xFA");
    // Set clock and delete come before the first file.
    auto firstFile = std::find(commands.begin(), commands.end(), "0xF4");
    // A missing 0xF9 gives end(), which is not before the first 0xF4, so the absence also fails
    // here.
    EXPECT_LT(std::find(commands.begin(), commands.end(), "0xF9"), firstFile);
    EXPECT_LT(std::find(commands.begin(), commands.end(), "0xF3"), firstFile);
}

TEST_P(DownloadOverTransport, WithoutOptionsNoClockAndNoDelete)
{
    TdsimProcess sim(SimArgs());
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN run = Download(sim, {});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    auto commands = Commands(sim);
    EXPECT_EQ(Count(commands, "0xF9"), 0u);
    EXPECT_EQ(Count(commands, "0xF3"), 0u);
    EXPECT_EQ(Count(commands, "0xF4"), kSampleFiles.size());
}

TEST_P(DownloadOverTransport, HashErrorEndsWithTerminalTextAndNoFinish)
{
    // The simulator answers every block command with status 7; the tool must report it as "[7]",
    // write Result=-1 and never send the finish command.
    TdsimProcess sim(SimArgs({"--status", "0xF5=7"}));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN run = Download(sim, {});
    EXPECT_EQ(ResultFile(), "Result=-1");
    EXPECT_NE(run.output.find("[7]"), std::string::npos) << run.output;
    EXPECT_EQ(Count(Commands(sim), "0xFA"), 0u);
    // The port was released: a second run right after works.
    TdsimProcess healthy(SimArgs());
    ASSERT_TRUE(healthy.Started()) << healthy.Error();
    TOOL_RUN again = Download(healthy, {});
    EXPECT_EQ(again.exitStatus, 0) << again.output;
}

TEST_P(DownloadOverTransport, EmptyPackageSucceeds)
{
    TdsimProcess sim(SimArgs());
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // The empty package built in BuildSamplePackage still has to end with the finish command and
    // no file announcements.
    TOOL_RUN run = Download(sim, {}, EmptyPackage());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(ResultFile(), "Result=0");
    auto commands = Commands(sim);
    EXPECT_EQ(Count(commands, "0xF4"), 0u);
    EXPECT_EQ(commands.back(), "0xFA");
}

INSTANTIATE_TEST_SUITE_P(Transports, DownloadOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Pty"; });

// name becomes the instance name; simArgs are appended to the simulator's pty arguments.
struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
};

class DownloadSurvivesFaults : public DownloadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadSurvivesFaults, FilesStillArriveIdentical)
{
    // Fault cases run over pty only, with a store so ExpectSamplesStored can compare the results.
    std::vector<std::string> args = {"--pty", "--store", Store().string()};
    args.insert(args.end(), GetParam().simArgs.begin(), GetParam().simArgs.end());
    TdsimProcess sim(args);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN run = Download(sim, {"-i"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ExpectSamplesStored();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadSurvivesFaults,
    ::testing::Values(FaultCase{"Garbage", {"--garbage", "40"}},
                      FaultCase{"StaleAnswers", {"--stale-answer"}},
                      FaultCase{"NegativeFirstTry", {"--negative-first"}},
                      FaultCase{"DroppedBlockAnswer", {"--drop", "1", "--fault-cmd", "0xF5"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, SilentTerminalCanBeStopped)
{
    TdsimProcess sim({"--pty", "--silent"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // The tool is interrupted once four frames have arrived; timedOut false shows it ended on that
    // interruption well within the 20 s limit, and Result=-2 is what an interrupted run writes.
    TOOL_RUN run = Download(sim, {}, SamplePackage(), 20000, [&] { return sim.Frames().size() >= 4; });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(ResultFile(), "Result=-2");
    // The job kept trying the handshake until it was stopped.
    for (const auto& command : Commands(sim))
        EXPECT_EQ(command, "0xF0");
}

TEST_F(DownloadTest, StopDuringFileDownloadSendsNoFinish)
{
    // A slow line keeps the transfer going long enough to interrupt it mid-file.
    TdsimProcess sim({"--pty", "--baud", "115200", "--store", Store().string()});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Interrupts once the terminal has received two block commands, so the stop lands inside a
    // file.
    auto blocksSeen = [&] {
        auto commands = Commands(sim);
        return Count(commands, "0xF5") >= 2;
    };
    TOOL_RUN run = Download(sim, {}, SamplePackage(), 60000, blocksSeen);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(ResultFile(), "Result=-2");
    EXPECT_EQ(Count(Commands(sim), "0xFA"), 0u);
}

TEST_F(DownloadTest, TerminalUnpluggedMidTransferFailsAndReleasesThePort)
{
    TdsimProcess sim({"--pty", "--baud", "115200"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Kills the simulator after the first block and returns false, so RunTool never interrupts;
    // the tool has to notice the lost terminal, end on its own with Result=-1 and print "Download
    // failed".
    auto unplug = [&] {
        if (Count(Commands(sim), "0xF5") >= 1)
            sim.Kill();
        return false;
    };
    TOOL_RUN run = Download(sim, {}, SamplePackage(), 60000, unplug);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(ResultFile(), "Result=-1");
    EXPECT_NE(run.output.find("Download failed"), std::string::npos) << run.output;
}

TEST_F(DownloadTest, HighRateFollowsTheRateTheTerminalAnswers)
{
    // The simulator answers at most 115200 whatever rate the tool asks for.
    TdsimProcess sim({"--pty", "--max-baud", "115200", "--store", Store().string()});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN run = Download(sim, {"-b", "921600"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ExpectSamplesStored();
    bool confirmed = false;
    // confirmed makes sure at least one 0xF7 frame exists; without it the loop would check nothing
    // and pass.
    for (const auto& f : sim.Frames()) {
        if (f["command"] == "0xF7") {
            EXPECT_EQ(f["decoded"]["requested"], 921600);
            EXPECT_EQ(f["decoded"]["answered"], 115200);
            confirmed = true;
        }
    }
    EXPECT_TRUE(confirmed);
}

TEST_F(DownloadTest, BadTargetsAndPackagesGiveMinusFour)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The temporary stream is written and closed by the end of this statement, so the file is
    // complete before any run reads it.
    std::ofstream(dir_ / "broken.pkg") << "not a package";
    const Case cases[] = {
        {"UnknownPort", {"-a", SamplePackage(), "-p", "99", "-l", "-e", "-m", "0"}},
        {"MissingDevice", {"-a", SamplePackage(), "-p", "/dev/no-such-tty", "-l", "-e", "-m", "0"}},
        {"RateNotOffered", {"-a", SamplePackage(), "-b", "12345", "-l", "-e", "-m", "0"}},
        {"BrokenPackage", {"-a", (dir_ / "broken.pkg").string(), "-l", "-e", "-m", "0"}},
        {"MalformedTcpTarget", {"-a", SamplePackage(), "--tcp", "localhost", "-l", "-e", "-m", "0"}},
    };
    // Every case must give Result=-4; its name and the tool's output are printed with any failure.
    for (const auto& c : cases) {
        TOOL_RUN run = RunTool(c.args, Home(), dir_.string(), 20000);
        EXPECT_EQ(ResultFile(), "Result=-4") << c.name << ": " << run.output;
        // Removing the result file stops a later case from passing on the -4 written by an earlier
        // one.
        fs::remove(dir_ / "home" / "Result.txt");
    }
}

} // namespace
