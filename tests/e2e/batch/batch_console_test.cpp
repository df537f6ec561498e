// The real tdtool running the cyclic batch on the console (--batch) against simulated
// terminals plugged in while it runs, and stopped with Ctrl-C.
#include "support/test_paths.h"
#include "batch_fixture.h"

#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The JSON lines of the tool's output (standard error's lines are not JSON).
std::vector<nlohmann::json> JsonLines(const std::string& output)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '{')
            continue;
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_discarded())
            lines.push_back(object);
    }
    return lines;
}

std::vector<nlohmann::json> EventsOf(const std::vector<nlohmann::json>& lines, const std::string& event)
{
    std::vector<nlohmann::json> out;
    for (const auto& line : lines)
        if (line.value("event", "") == event)
            out.push_back(line);
    return out;
}

class BatchConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The package, built by the tool from a sample file.
        TOOL_RUN build = RunTool({"-a", Package(), "-c", "-f",
                                  std::string(TDTOOL_SOURCE_DIR) + "/samples/demo/libdemo.so", "-e", "-m", "0"},
                                 home_.Path(), home_.Path());
        ASSERT_EQ(build.exitStatus, 0) << build.output;
    }

    std::string Package() const { return home_.File("batch.pkg"); }
    std::string OutputSoFar() const { return ReadFile(home_.File("tool-output.txt")); }
    size_t EventsSoFar(const std::string& event) const { return EventsOf(JsonLines(OutputSoFar()), event).size(); }

    TOOL_RUN RunBatch(const std::function<bool()>& interruptWhen)
    {
        return RunTool({"-a", Package(), "--batch", "--filter", "Pseudo terminal (COM1)"}, home_.Path(),
                       home_.Path(), 90000, interruptWhen);
    }

    TempHome home_;
    TerminalRack rack_{home_.Path()};
};

TEST_F(BatchConsoleTest, ThreeTerminalsThenAFourthAreEachDownloadedOnce)
{
    NamePortsInSettings(rack_, 1, 4);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(rack_.Plug(n)) << rack_.Sim(n).Error();

    bool fourthPlugged = false;
    Clock::time_point allDone{};
    TOOL_RUN run = RunBatch([&] {
        size_t finished = EventsSoFar("finished");
        if (!fourthPlugged && finished >= 3) {
            fourthPlugged = true;
            EXPECT_TRUE(rack_.Plug(4)) << rack_.Sim(4).Error();
        }
        if (fourthPlugged && finished >= 4 && allDone == Clock::time_point{})
            allDone = Clock::now();
        // A few more ticks with every terminal still plugged in: nothing starts again.
        return allDone != Clock::time_point{} && Clock::now() - allDone > std::chrono::milliseconds(2000);
    });
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;

    auto lines = JsonLines(run.output);
    auto started = EventsOf(lines, "started");
    auto finished = EventsOf(lines, "finished");
    ASSERT_EQ(started.size(), 4u) << run.output;
    ASSERT_EQ(finished.size(), 4u) << run.output;
    std::set<std::string> ports;
    for (const auto& f : finished) {
        ports.insert(f.value("port", ""));
        EXPECT_EQ(f.value("status", ""), "succeeded") << f.dump();
        EXPECT_EQ(f.value("result", -1), 0) << f.dump();
        EXPECT_EQ(f.value("error", "?"), "") << f.dump();
        EXPECT_GT(f.value("seconds", -1.0), 0.0) << f.dump();
    }
    EXPECT_EQ(ports, (std::set<std::string>{"COM1", "COM2", "COM3", "COM4"}));
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(rack_.Count(n, "0xFA"), 1u) << "COM" << n;
        EXPECT_EQ(rack_.Count(n, "0xF4"), 1u) << "COM" << n;
    }
    ASSERT_FALSE(lines.empty());
    const nlohmann::json& summary = lines.back();
    EXPECT_EQ(summary.value("event", ""), "summary");
    EXPECT_EQ(summary.value("started", -1), 4);
    EXPECT_EQ(summary.value("succeeded", -1), 4);
    EXPECT_EQ(summary.value("running", -1), 0);
}

TEST_F(BatchConsoleTest, InterruptStopsTheRunningJobsAndSumsUp)
{
    NamePortsInSettings(rack_, 1, 2);
    ASSERT_TRUE(rack_.Plug(1));
    ASSERT_TRUE(rack_.Plug(2, {"--silent"}));   // handshakes for ever

    TOOL_RUN run = RunBatch([&] {
        return EventsSoFar("finished") >= 1 && rack_.Sim(2).Frames().size() >= 3;
    });
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;

    auto lines = JsonLines(run.output);
    auto finished = EventsOf(lines, "finished");
    ASSERT_EQ(finished.size(), 2u) << run.output;
    for (const auto& f : finished) {
        if (f.value("port", "") == "COM1")
            EXPECT_EQ(f.value("status", ""), "succeeded") << f.dump();
        else
            EXPECT_EQ(f.value("status", ""), "stopped") << f.dump();
    }
    const nlohmann::json& summary = lines.back();
    EXPECT_EQ(summary.value("event", ""), "summary");
    EXPECT_EQ(summary.value("started", -1), 2);
    EXPECT_EQ(summary.value("succeeded", -1), 1);
    EXPECT_EQ(summary.value("stopped", -1), 1);
    EXPECT_EQ(summary.value("running", -1), 0);
    // The stopped terminal saw no end of conversation; the port is free again.
    EXPECT_EQ(rack_.Count(2, "0xFA"), 0u);
    EXPECT_TRUE(rack_.Sim(2).Running());
}

} // namespace
