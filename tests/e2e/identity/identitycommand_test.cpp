// tdtool --write-identity against the simulated terminal: usage, field rules before any
// connection, and the JSON result of a write the card refuses.
#include "common/strings.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

namespace {

// A fresh home runs the tool in English.
std::string English(StringId id)
{
    // The language is fixed explicitly, so the expected text does not depend on the language the
    // test process itself runs in.
    return LoadStrIn(id, kLanguageEnglish);
}

// Same as the card test's helper: the first '{' line, parsed without exceptions, or null.
nlohmann::json JsonLine(const std::string& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{')
            return nlohmann::json::parse(line, nullptr, false);
    return nlohmann::json();
}

TEST(WriteIdentityCommand, UsageAndFieldRulesStopBeforeTheTerminal)
{
    TempHome home;
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // An unknown field name is a usage error: exit status 2 plus the usage text.
    TOOL_RUN usage = RunTool({"--write-identity", "-p", sim.Path(), "--field", "colour=red"}, home.Path(), home.Path());
    EXPECT_EQ(usage.exitStatus, 2) << usage.output;
    EXPECT_NE(usage.output.find("usage: tdtool --write-identity"), std::string::npos);
    // With no -p target there is nothing to write to, which is also exit status 2.
    TOOL_RUN noTarget = RunTool({"--write-identity", "--field", "serial=N1"}, home.Path(), home.Path());
    EXPECT_EQ(noTarget.exitStatus, 2) << noTarget.output;

    // A well-formed command whose Bluetooth MAC uses dashes is rejected by the field rules. This
    // gives exit status 1, which separates it from the usage errors.
    TOOL_RUN badMac = RunTool({"--write-identity", "-p", sim.Path(), "--field", "serial=N1234567", "--field",
                               "bmac=A1-B2-C3-D4-E5-F6"},
                              home.Path(), home.Path());
    EXPECT_EQ(badMac.exitStatus, 1) << badMac.output;
    EXPECT_NE(badMac.output.find(English(StringId::S_BLUETOOTH_MAC_FORMAT_ERROR)), std::string::npos) << badMac.output;
    EXPECT_EQ(sim.Frames().size(), 0u) << "nothing is sent to the terminal";
}

TEST(WriteIdentityCommand, WithoutCardTheWriteFailsAfterTheHandshakeAndEndsTheConversation)
{
    TempHome home;
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    TOOL_RUN run = RunTool({"--write-identity", "-p", sim.Path(), "--field", "serial=N1234567", "--field",
                            "mac1=a1b2c3d4e5f6"},
                           home.Path(), home.Path());
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    // The failure still ends with one JSON line on the output. It reports that the handshake
    // passed and shows the fields as they would have been written.
    nlohmann::json result = JsonLine(run.output);
    ASSERT_TRUE(result.is_object()) << run.output;
    EXPECT_EQ(result["result"], "failure");
    EXPECT_NE(result["error"].get<std::string>().find(English(StringId::S_NO_IC_CARD)), std::string::npos) << result.dump();
    EXPECT_EQ(result["handshake"], true);
    EXPECT_EQ(result["fields"]["serial"], "N1234567");
    EXPECT_EQ(result["fields"]["mac1"], "A1:B2:C3:D4:E5:F6") << "written in the canonical form";
    bool ended = false;
    // The flag only ever turns true, so a single 0xFA frame anywhere in the transcript is enough.
    for (const auto& frame : sim.Frames())
        ended = ended || frame["command"] == "0xFA";
    EXPECT_TRUE(ended) << "the finish action follows a failure after the handshake";
    // A failed write leaves no daily CSV log in the home.
    for (const auto& entry : std::filesystem::directory_iterator(home.Path()))
        EXPECT_EQ(entry.path().string().find(".log.csv"), std::string::npos);
}

} // namespace
