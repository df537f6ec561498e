// The real tdtool running the cyclic batch on the console (--batch) against simulated
// terminals plugged in while it runs, and stopped with Ctrl-C.
#include "support/test_paths.h"
#include "batch_fixture.h"

#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened yields an empty string, so polling the output before the tool has
// created it is harmless.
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

// Lines without an "event" member read as "", so they never match a non-empty event name.
std::vector<nlohmann::json> EventsOf(const std::vector<nlohmann::json>& lines, const std::string& event)
{
    std::vector<nlohmann::json> out;
    for (const auto& line : lines)
        if (line.value("event", "") == event)
            out.push_back(line);
    return out;
}

// The samples of a Prometheus text file, by "name{labels}"; the format is checked on the way:
// every sample's family has HELP and TYPE lines before it, names and labels are well formed.
// An empty map means the text is malformed; why goes to error.
std::map<std::string, double> PrometheusSamples(const std::string& text, std::string& error)
{
    static const std::regex comment(R"(# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+))");
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? (-?[0-9.eE+-]+|NaN|[+-]Inf))");
    std::map<std::string, double> samples;
    std::set<std::string> described, typed;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, comment)) {
            (m[1] == "HELP" ? described : typed).insert(m[2]);
        } else if (std::regex_match(line, m, sample)) {
            if (!described.count(m[1]) || !typed.count(m[1])) {
                error = "no HELP/TYPE before: " + line;
                return {};
            }
            // The key is everything before the last space and the value everything after it; e.g.
            // tdtool_downloads_total{station="batch",result="success"} 2 stores 2 under the text
            // before " 2".
            samples[line.substr(0, line.rfind(' '))] = std::stod(line.substr(line.rfind(' ') + 1));
        } else {
            error = "malformed line: " + line;
            return {};
        }
    }
    return samples;
}

// Each test builds its own package with the tool in SetUp, in a fresh home, and gets a rack of
// simulated terminals rooted there.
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
    // Re-read on every poll, so the interrupt conditions see events while the tool is still
    // running.
    std::string OutputSoFar() const { return ReadFile(home_.File("tool-output.txt")); }
    size_t EventsSoFar(const std::string& event) const { return EventsOf(JsonLines(OutputSoFar()), event).size(); }

    // The tool runs with a 90000 ms limit; interruptWhen is polled while it runs, and once it
    // returns true the run is interrupted.
    TOOL_RUN RunBatch(const std::function<bool()>& interruptWhen)
    {
        return RunTool({"-a", Package(), "--batch", "--filter", "Pseudo terminal (COM1)"}, home_.Path(),
                       home_.Path(), 90000, interruptWhen);
    }

    TempHome home_;
    // Declared after home_ so that home_ is constructed first; its path is passed to the rack.
    TerminalRack rack_{home_.Path()};
};

TEST_F(BatchConsoleTest, ThreeTerminalsThenAFourthAreEachDownloadedOnce)
{
    NamePortsInSettings(rack_, 1, 4);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(rack_.Plug(n)) << rack_.Sim(n).Error();

    bool fourthPlugged = false;
    Clock::time_point allDone{};
    // The fourth terminal is plugged only after three downloads have finished; after the fourth
    // finishes, the callback waits 2 s more before asking to stop.
    TOOL_RUN run = RunBatch([&] {
        size_t finished = EventsSoFar("finished");
        if (!fourthPlugged && finished >= 3) {
            fourthPlugged = true;
            EXPECT_TRUE(rack_.Plug(4)) << rack_.Sim(4).Error();
        }
        // A zero allDone means the fourth download has not yet been seen to finish.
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
        // One 0xFA and one 0xF4 per terminal shows that each was downloaded exactly once, even
        // though all stayed plugged in afterwards.
        EXPECT_EQ(rack_.Count(n, "0xFA"), 1u) << "COM" << n;
        EXPECT_EQ(rack_.Count(n, "0xF4"), 1u) << "COM" << n;
    }
    ASSERT_FALSE(lines.empty());
    // The summary is expected as the last JSON line, after every finished event.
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
    // The silent terminal never completes a handshake, so its job is still running when the tool
    // is interrupted.
    ASSERT_TRUE(rack_.Plug(2, {"--silent"}));   // handshakes for ever

    TOOL_RUN run = RunBatch([&] {
        // Stop only once COM1 has finished and the silent terminal has received at least three
        // frames, so its job is under way.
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
    // The simulator is still running after the tool exits.
    EXPECT_TRUE(rack_.Sim(2).Running());
}

TEST_F(BatchConsoleTest, MetricsFileCountsWhatTheJsonLinesReport)
{
    NamePortsInSettings(rack_, 1, 3);
    ASSERT_TRUE(rack_.Plug(1));
    ASSERT_TRUE(rack_.Plug(2));
    // The third terminal spoils every answer to the file-data command: its download fails.
    ASSERT_TRUE(rack_.Plug(3, {"--bad-answer", "data-crc", "--fault-cmd", "0xF4"}));
    const std::string metrics = home_.File("metrics.prom");

    TOOL_RUN run = RunTool({"-a", Package(), "--batch", "--filter", "Pseudo terminal (COM1)",
                            "--metrics-file", metrics},
                           home_.Path(), home_.Path(), 90000, [&] { return EventsSoFar("finished") >= 3; });
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;

    auto finished = EventsOf(JsonLines(run.output), "finished");
    ASSERT_EQ(finished.size(), 3u) << run.output;
    int succeeded = 0, failed = 0;
    std::map<std::string, int> reasons;
    for (const auto& f : finished) {
        if (f.value("status", "") == "succeeded")
            ++succeeded;
        else if (f.value("status", "") == "failed")
            ++reasons[f.value("error", "")], ++failed;
    }
    ASSERT_EQ(succeeded, 2) << run.output;
    ASSERT_EQ(failed, 1) << run.output;

    std::string error;
    auto samples = PrometheusSamples(ReadFile(metrics), error);
    ASSERT_FALSE(samples.empty()) << error << "\n" << ReadFile(metrics);
    EXPECT_EQ(samples["tdtool_terminals_served_total{station=\"batch\"}"], 3);
    // Failure samples carry a reason label equal to the finished event's error text, one sample
    // per distinct reason.
    EXPECT_EQ(samples["tdtool_downloads_total{station=\"batch\",result=\"success\"}"], succeeded);
    EXPECT_EQ(samples["tdtool_downloads_total{station=\"batch\",result=\"stopped\"}"], 0);
    for (const auto& [reason, count] : reasons) {
        const std::string key =
            "tdtool_downloads_total{station=\"batch\",result=\"failure\",reason=\"" + reason + "\"}";
        EXPECT_EQ(samples.count(key), 1u) << key << "\n" << ReadFile(metrics);
        EXPECT_EQ(samples[key], count);
    }
    const auto packageBytes = static_cast<double>(std::filesystem::file_size(Package()));
    // Only the two successful downloads are counted, each adding the package's size.
    EXPECT_EQ(samples["tdtool_bytes_sent_total{station=\"batch\"}"], 2 * packageBytes);
    EXPECT_GT(samples["tdtool_last_download_duration_seconds{station=\"batch\"}"], 0);
    const double now = static_cast<double>(std::time(nullptr));
    // Within 120 s of the time the test checks, allowing for the length of the run.
    EXPECT_NEAR(samples["tdtool_last_success_timestamp_seconds{station=\"batch\"}"], now, 120);
    // Written beside and renamed: no temporary file is left.
    for (const auto& entry : std::filesystem::directory_iterator(home_.Path()))
        EXPECT_EQ(entry.path().filename().string().find("metrics.prom.tmp"), std::string::npos);
}

TEST_F(BatchConsoleTest, MetricsFileThatCannotBeWrittenIsRefusedBeforeAnyTerminal)
{
    NamePortsInSettings(rack_, 1, 1);
    ASSERT_TRUE(rack_.Plug(1));
    // The metrics file's directory does not exist, so the tool must fail before serving any
    // terminal.
    TOOL_RUN run = RunTool({"-a", Package(), "--batch", "--metrics-file", home_.File("no/such/dir/m.prom")},
                           home_.Path(), home_.Path(), 30000);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_NE(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("metrics file"), std::string::npos) << run.output;
    // No 0xF4 reached the plugged terminal, so no download was attempted.
    EXPECT_EQ(rack_.Count(1, "0xF4"), 0u);
}

} // namespace
