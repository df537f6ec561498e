// "tdtool --card" against pcscd with the virtual card: both generations, the PIN from standard
// input, and the failures a station without a card or reader meets.
#include "authrig.h"

#include "common/settings.h"
#include "common/strings.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using enum StringId;

// The tool's output is compared with English texts, loaded here whatever language the test process
// itself uses.
std::string English(StringId id)
{
    return LoadStrIn(id, kLanguageEnglish);
}

class CardCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips when the pcscd rig cannot run. The servers must be up, and Configure writes their
        // addresses and the pinned certificate into the settings.
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    // Runs the real binary with TDTOOL_HOME set to the temporary home and the display variables
    // emptied, so no graphical session is reached. Per-test variables come after these, and each
    // run gets 30 s.
    PROGRAM_RUN Card(const std::vector<std::string>& options, const std::string& input = "",
                     const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {TDTOOL_PATH, "--card"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<std::string> fullEnv = {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=",
                                            "QT_QPA_PLATFORM="};
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        return RunProgram(argv, fullEnv, input, 30000);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
};

struct JSON_DOC {
    // Parsing with exceptions off turns unparsable output into a discarded value, so Ok() fails
    // instead of throwing.
    explicit JSON_DOC(const std::string& text) : root(nlohmann::json::parse(text, nullptr, false)) {}
    bool Ok() const { return root.is_object(); }
    std::string Text(const char* name) const
    {
        // Missing or non-string members read as "<missing>" and non-numbers as -1. An absent field
        // therefore fails its comparison instead of matching an empty or zero value.
        return root.contains(name) && root[name].is_string() ? root[name].get<std::string>() : "<missing>";
    }
    double Number(const char* name) const
    {
        return root.contains(name) && root[name].is_number() ? root[name].get<double>() : -1;
    }
    bool Has(const char* name) const { return root.contains(name); }
    bool True(const char* name) const { return root.contains(name) && root[name] == true; }
    std::vector<int> Rights() const
    {
        std::vector<int> rights;
        if (root.contains("rights") && root["rights"].is_array())
            for (const auto& item : root["rights"])
                rights.push_back(item.is_number() ? item.get<int>() : -1);
        return rights;
    }
    nlohmann::json root;
};

TEST_F(CardCommandTest, FirstGenerationCardAsJson)
{
    V1_CARD v1;
    v1.serial = "C0FFEE01";
    v1.counted = true;
    v1.remaining = 12;
    v1.cid = 4097;
    // rights4 0x10 sets only the password-clear right, so exactly that entry of the expected array
    // is 1.
    v1.rights4 = 0x10;
    // Slot 1 is used, so the reported reader must be that slot's reader.
    VirtualCard vcard(rig.SlotPort(1), V1CardJson(v1));
    ASSERT_TRUE(vcard.Insert());
    const PROGRAM_RUN run = Card({"--wait", "10"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    JSON_DOC json(run.out);
    ASSERT_TRUE(json.Ok()) << run.out;
    EXPECT_EQ(json.Text("reader"), rig.SlotReader(1));
    // Kind 1 is a first-generation card. Such a card has no PIN, so pinTriesLeft must be absent.
    EXPECT_EQ(json.Number("kind"), 1);
    EXPECT_EQ(json.Text("cardSn"), "C0FFEE01");
    EXPECT_EQ(json.Text("customerName"), "ACME Pay");
    EXPECT_EQ(json.Text("typeText"), English(S_CARD_OFFLINE));
    // The CID is reported as text. 4097 was stored as bytes 10 01 in file 0002.
    EXPECT_EQ(json.Text("cid"), "4097");
    EXPECT_TRUE(json.True("counted"));
    EXPECT_EQ(json.Number("remaining"), 12);
    EXPECT_FALSE(json.Has("pinTriesLeft"));
    std::vector<int> rights(kCardRightCount, 0);
    rights[kRightPasswordClear] = 1;
    EXPECT_EQ(json.Rights(), rights);
}

TEST_F(CardCommandTest, SecondGenerationCardWithPinFromStandardInput)
{
    // CARD_TYPE 0001 makes this a maintenance card (kind 3). Rights codes 0005 and 0401 give the
    // serial-number and app-key-download rights.
    servers.Scenario(R"("card":{"CID":"77","NAME":"Zhang San","CUSTOM_NAME":"Shop","VALID_TIME":"20301231",)"
                     R"("CARD_APPID":"APP1","FACTORY_NAME":"Plant","CARD_FNO":"4820","RIGHTS_SET":"|0005|0401|",)"
                     R"("CARD_TYPE":"0001"})");
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    // The PIN arrives on standard input. The final check makes sure it is never echoed on either
    // output stream.
    const PROGRAM_RUN run = Card({"--pin-stdin", "--wait", "10"}, "123456\n");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    JSON_DOC json(run.out);
    ASSERT_TRUE(json.Ok()) << run.out;
    EXPECT_EQ(json.Number("kind"), 3);
    EXPECT_EQ(json.Text("typeText"), English(S_CARD_V2_MAINTENANCE));
    EXPECT_EQ(json.Text("cardSn"), "V2CARD0001");
    EXPECT_EQ(json.Text("name"), "Zhang San");
    // The customer name is the server's NAME in brackets followed by CUSTOM_NAME.
    EXPECT_EQ(json.Text("customerName"), "[Zhang San] Shop");
    EXPECT_EQ(json.Text("validTime"), "20301231");
    EXPECT_EQ(json.Text("appId"), "APP1");
    EXPECT_EQ(json.Text("factoryName"), "Plant");
    EXPECT_EQ(json.Text("cardFno"), "4820");
    EXPECT_EQ(json.Text("cid"), "77");
    EXPECT_EQ(json.Number("pinTriesLeft"), 3);
    std::vector<int> rights(kCardRightCount, 0);
    rights[kRightSerialNumber] = 1;
    rights[kRightAppKeyDownload] = 1;
    EXPECT_EQ(json.Rights(), rights);
    EXPECT_EQ((run.out + run.err).find("123456"), std::string::npos);
}

TEST_F(CardCommandTest, FailuresExitOneWithTheirText)
{
    struct Case {
        const char* what;
        bool insertV2;
        std::vector<std::string> options;
        std::string input;
        std::vector<std::string> env;
        std::string text;
    };
    // "no card" waits only one second. The socket variable points pcsc-lite at a path where no
    // daemon listens. The two PIN cases need the second-generation card inserted.
    const Case cases[] = {
        {"no card", false, {"--wait", "1"}, "", {}, English(S_CARD_NO_CARD)},
        {"no PC/SC service", false, {"--wait", "1"}, "", {"PCSCLITE_CSOCK_NAME=/nonexistent/pcscd.comm"},
         English(S_CARD_NO_READER)},
        {"wrong PIN", true, {"--pin-stdin", "--wait", "10"}, "999999\n", {}, English(S_CARD_PIN_WRONG)},
        {"no PIN given", true, {"--wait", "10"}, "", {}, English(S_CARD_PIN_NEEDED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Held by pointer so that only cases needing a card create one; it is destroyed at the end
        // of its iteration.
        std::unique_ptr<VirtualCard> vcard;
        if (c.insertV2) {
            vcard = std::make_unique<VirtualCard>(rig.SlotPort(0), V2CardJson(V2_CARD{}));
            ASSERT_TRUE(vcard->Insert());
        }
        const PROGRAM_RUN run = Card(c.options, c.input, c.env);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
        // The wrong PIN must not appear in the error output either.
        EXPECT_EQ(run.err.find("999999"), std::string::npos);
    }
    // A usage error exits 2, as every command's does, before any reader is looked at.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--wait", "soon"}, {"--wait"}, {"--pin"}, {"--wait", "-1"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const PROGRAM_RUN run = Card(options);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: tdtool --card"), std::string::npos) << run.err;
    }
    // The server down: the card information cannot be had.
    WriteSettingInt("Online2 Auth", "Port", 1);
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    const PROGRAM_RUN run = Card({"--pin-stdin", "--wait", "10"}, "123456\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(English(S_ONLINE_CONNECT_FAILED)), std::string::npos) << run.err;
}

} // namespace
