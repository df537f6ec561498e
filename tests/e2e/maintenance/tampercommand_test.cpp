// tdtool --tamper: remote tamper authorisation from the command line with the virtual card in
// pcscd's vpcd reader and the second-generation test server. A fresh home runs the tool in
// English; QR pictures are made with qrencode and read by zbarimg.
#include "authrig.h"

#include "common/strings.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace {

using enum StringId;

// Server scenario for a card that has the tamper right, with rights checking on. The serial and
// unlock code given here are what the JSON results and the export echo back.
constexpr const char* kTamperCard =
    R"("check_rights":true,"tamper_sn":"TS7","unlock_code":"90817263",)"
    R"("card":{"CARD_TYPE":"0000","NAME":"Zhang San","RIGHTS_SET":"|0107|"})";
constexpr const char* kQrData = "UVIxMjM0NTY3OA==";   // "QR12345678"

std::string English(StringId id)
{
    return LoadStrIn(id, kLanguageEnglish);
}

// Parses every stdout line without exceptions, so a non-JSON line still counts as an element; size
// checks therefore cover all output lines.
std::vector<nlohmann::json> JsonLines(const std::string& output)
{
    std::vector<nlohmann::json> objects;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
    return objects;
}

// Reads a file line by line; a missing file gives an empty vector.
std::vector<std::string> FileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

class TamperCommandTest : public ::testing::Test {
protected:
    // Skips when the rig is not available and configures the servers before any card is inserted.
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    // Inserts a second-generation card; its rights come from the server's answer at the read.
    void InsertCard(const std::string& scenario)
    {
        // The scenario is set before insertion so that the card's first read already sees it.
        servers.Scenario(scenario);
        // Replacing vcard destroys any card inserted earlier in the test.
        vcard = std::make_unique<VirtualCard>(rig.SlotPort(1), V2CardJson(V2_CARD{}));
        ASSERT_TRUE(vcard->Started());
        ASSERT_TRUE(vcard->Insert());
    }

    // The default input is the PIN that --pin-stdin reads.
    PROGRAM_RUN Tamper(const std::vector<std::string>& args, const std::string& input = "123456\n")
    {
        std::vector<std::string> argv = {TDTOOL_PATH, "--tamper"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          input, 60000);
    }

    // Counts server log entries whose "command" is "0008". The log covers the whole test, so the
    // count includes earlier runs.
    size_t TamperRequests() const
    {
        size_t n = 0;
        for (const std::string& line : servers.Log())
            if (nlohmann::json::parse(line, nullptr, false).value("command", "") == "0008")
                ++n;
        return n;
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
    std::unique_ptr<VirtualCard> vcard;
};

TEST_F(TamperCommandTest, IdCodeAndQrPictureAreAuthorisedAndExported)
{
    const std::string picture = home.File("code.png");
    // The QR picture is made from kQrData with qrencode, and a nonzero exit skips the test.
    if (std::system(("qrencode -o '" + picture + "' '" + kQrData + "'").c_str()) != 0)
        GTEST_SKIP() << "qrencode is not installed";
    InsertCard(kTamperCard);
    const std::string exportPath = home.File("export_auth_list.csv");

    // The id code is passed with spaces around it, which must be trimmed to "AB12CD34" in the
    // result.
    const PROGRAM_RUN run = Tamper({"--id-code", " AB12CD34 ", "--qr", picture, "--export", exportPath,
                                    "--pin-stdin", "--card-wait", "10"});
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    EXPECT_EQ(run.err.find("123456"), std::string::npos) << "the PIN is never shown";
    const std::vector<nlohmann::json> results = JsonLines(run.out);
    // Two inputs give exactly two JSON lines, in input order, numbered 1 and 2.
    ASSERT_EQ(results.size(), 2u) << run.out;
    EXPECT_EQ(results[0]["result"], "success");
    EXPECT_EQ(results[0]["input"], "id-code");
    EXPECT_EQ(results[0]["requested"], true);
    EXPECT_EQ(results[0]["number"], 1);
    EXPECT_EQ(results[0]["type"], English(S_CLEAR_PED_ONLINE_AUTH));
    EXPECT_EQ(results[0]["sn"], "TS7");
    EXPECT_EQ(results[0]["idCode"], "AB12CD34");
    EXPECT_EQ(results[0]["unlockCode"], "90817263");
    EXPECT_EQ(results[1]["result"], "success");
    EXPECT_EQ(results[1]["input"], "qr");
    EXPECT_EQ(results[1]["decoded"], kQrData);
    EXPECT_EQ(results[1]["number"], 2);
    EXPECT_EQ(results[1]["type"], English(S_CLEAR_PED_OFFLINE_AUTH));
    EXPECT_EQ(results[1]["idCode"], "QR123456") << "the server's code from the QR data";
    EXPECT_EQ(TamperRequests(), 2u);

    // A title line, then one line per authorisation: number, type, serial, id code, unlock code,
    // and the same time stamp as the JSON result.
    const std::vector<std::string> lines = FileLines(exportPath);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], English(S_EXPORT_AUTH_CLEAR_PED_TITLE));
    const std::string stamp = results[0]["time"];
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
    EXPECT_EQ(lines[1], "1, " + English(S_CLEAR_PED_ONLINE_AUTH) + ", TS7, AB12CD34, 90817263, " + stamp);
    EXPECT_EQ(lines[2], "2, " + English(S_CLEAR_PED_OFFLINE_AUTH) + ", TS7, QR123456, 90817263, " +
                            results[1]["time"].get<std::string>());
}

TEST_F(TamperCommandTest, RefusedInputsNeverReachTheServer)
{
    InsertCard(kTamperCard);
    const std::string notPicture = home.File("notes.txt");
    // A text file that no QR reader can decode.
    std::ofstream(notPicture) << "no picture\n";
    const std::string exportPath = home.File("partial.csv");

    // The page's checks: 8 characters, standard Base64 only, a readable QR code. The one good
    // code in between is still authorised and exported.
    const PROGRAM_RUN run = Tamper({"--id-code", "AB12", "--qr-data", "UVIx-_", "--qr", notPicture, "--id-code",
                                    "CD34EF56", "--export", exportPath, "--pin-stdin", "--card-wait", "10"});
    // Any refused input makes the exit status 1, even though the fourth input succeeded.
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::vector<nlohmann::json> results = JsonLines(run.out);
    ASSERT_EQ(results.size(), 4u) << run.out;
    EXPECT_EQ(results[0]["message"], English(S_PLS_INPUT_ID_CODE));
    EXPECT_EQ(results[1]["message"], English(S_NOT_BASE64_DATA));
    // The message for the unreadable picture is not fixed here; it only has to be non-empty.
    EXPECT_NE(results[2]["message"], "");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i]["result"], "failure") << i;
        EXPECT_EQ(results[i]["requested"], false) << i;
    }
    EXPECT_EQ(results[3]["result"], "success") << run.err;
    EXPECT_EQ(TamperRequests(), 1u) << "only the accepted input is sent";
    const std::vector<std::string> lines = FileLines(exportPath);
    ASSERT_EQ(lines.size(), 2u);
    // The accepted code is numbered 1 although it was the fourth input, so numbers count
    // authorisations rather than inputs.
    EXPECT_EQ(lines[1].substr(0, 3), "1, ");
    EXPECT_NE(lines[1].find("CD34EF56"), std::string::npos) << lines[1];

    // A card without the tamper right: nothing is requested, as the page keeps its inputs off.
    servers.Scenario(R"("card":{"CARD_TYPE":"0000","RIGHTS_SET":"|0100|"})");
    const PROGRAM_RUN refused = Tamper({"--id-code", "AB12CD34", "--qr-data", kQrData, "--pin-stdin",
                                        "--card-wait", "10"});
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    const std::vector<nlohmann::json> none = JsonLines(refused.out);
    // One failure line per input, each with the rights message and neither one requested.
    ASSERT_EQ(none.size(), 2u) << refused.out;
    for (const nlohmann::json& result : none) {
        EXPECT_EQ(result["result"], "failure");
        EXPECT_EQ(result["message"], English(S_NO_ACCESS_RIGHTS));
        EXPECT_EQ(result["requested"], false);
    }
    // Still 1 because the log keeps the request from the first part of the test.
    EXPECT_EQ(TamperRequests(), 1u) << "the server saw no further tamper request";
}

TEST_F(TamperCommandTest, UsageErrorsStopBeforeTheCard)
{
    InsertCard(kTamperCard);
    // Each of these must exit 2 with the usage text and write nothing to stdout.
    const std::vector<std::vector<std::string>> usage = {
        {},                                              // no request
        {"--pin-stdin"},
        {"--id-code"},                                   // value missing
        {"--id-code", "AB12CD34", "--card-wait", "x"},
        {"--id-code", "AB12CD34", "--export", ""},
        {"--id-code", "AB12CD34", "--unknown", "1"},
    };
    for (const auto& args : usage) {
        const PROGRAM_RUN run = Tamper(args);
        EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args) << run.err;
        EXPECT_NE(run.err.find("usage: tdtool --tamper"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
    }
    // Checked once after all six runs: the server logged nothing, so no run read the card.
    EXPECT_TRUE(servers.Log().empty()) << "the card was not even read";
}

}  // namespace
