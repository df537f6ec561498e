// A template download authorised by a second-generation card: the virtual card in pcscd's
// vpcd reader, the TLS authorisation test server that receives the identity request with the
// layout's digest (BARCODE_HASH), and the simulated barcode device that gets the signed
// settings (0xA1) before the layout.
#include "authrig.h"

#include "common/sha256.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"
#include "support/test_paths.h"
#include "unit/barcode/barcodetestkit.h"

#include <gtest/gtest.h>

namespace {

// Builds only the "card" member of the server's JSON answer, without outer braces; RIGHTS_SET is a
// pipe-delimited list such as "|0023|", which the first test expects to allow the download and the
// second ("|0005|0011|") to refuse.
std::string CardWithRights(const std::string& rights)
{
    return R"("card":{"CID":"4660","NAME":"Zhang San","CUSTOM_NAME":"Bank Two","CARD_TYPE":"0000",)"
           R"("RIGHTS_SET":")" + rights + R"(","FACTORY_NAME":"Plant 7"})";
}

// Returns the "set" text of the first logged request with command "0000" that passed
// authentication; when there is none it returns a placeholder, so the caller's find fails and the
// failure message shows why.
std::string IdentityRequestSet(const AuthServers& servers)
{
    for (const std::string& line : servers.Log()) {
        // Parsing without exceptions turns a malformed log line into a discarded value, which the
        // is_object check then skips.
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("command", "") == "0000" && entry.value("auth_ok", false))
            return entry.value("set", "");
    }
    return "<no authenticated 0000 request>";
}

class BarcodeCardAuthorisation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing PC/SC rig skips the test, while broken authorisation servers fail it.
        if (!rig_.Ok())
            GTEST_SKIP() << rig_.SkipReason();
        ASSERT_TRUE(servers_.Ok());
        servers_.Configure();
        // The layout text here must match the string the first test hashes, or the BARCODE_HASH
        // check fails.
        officetest::WriteFile(template_, barcodetest::TemplateFile("T1", "<qr>{__mech_id__}</qr>", {},
                                                                   {{"__mech_id__", "12"}}));
    }

    // The PIN goes in on standard input, and the display variables are set empty; the run gets
    // 60000 ms and the card wait is 10.
    PROGRAM_RUN Download(const TdsimProcess& sim)
    {
        return RunProgram({TDTOOL_PATH, "--barcode", "-p", sim.Path(), "--template", template_, "--card-wait", "10",
                           "--pin-stdin"},
                          {"TDTOOL_HOME=" + home_.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          "123456\n", 60000);
    }

    TempHome home_;
    officetest::ScratchDir dir_;
    // This initialiser uses dir_, so dir_ must stay declared above template_.
    std::string template_ = dir_.File("t1.bcd");
    PcscRig rig_;
    AuthServers servers_;
};

TEST_F(BarcodeCardAuthorisation, TheLayoutDigestGoesToTheServerBeforeTheLayout)
{
    servers_.Scenario(CardWithRights("|0023|"));
    VirtualCard card(rig_.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(card.Insert());
    TdsimProcess sim({"--pty", "--barcode-device", "--sn", "CARD01"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    const PROGRAM_RUN run = Download(sim);
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    const std::string layout = "<qr>{__mech_id__}</qr>";
    // The digest covers the bare layout text, not the template file written in SetUp.
    const Sha256Digest digest = Sha256Of(layout.data(), layout.size());
    EXPECT_NE(IdentityRequestSet(servers_).find("<BARCODE_HASH>" + BytesToHex(digest.data(), digest.size()) +
                                                "</BARCODE_HASH>"),
              std::string::npos)
        << IdentityRequestSet(servers_);
    // The signed settings reach the device first, then the layout and the parameter set.
    std::vector<std::string> order;
    // Only the 0xA1 frames and the frames that decode a storedType are recorded, giving for
    // example "settings", "type 0", "type 1".
    for (const auto& frame : sim.Frames()) {
        const std::string command = frame["command"];
        if (command == "0xA1" || frame["decoded"].contains("storedType"))
            order.push_back(command == "0xA1" ? "settings" : "type " + frame["decoded"]["storedType"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"settings", "type 0", "type 1"}));
}

TEST_F(BarcodeCardAuthorisation, ACardWithoutTheTemplateRightWritesNothing)
{
    servers_.Scenario(CardWithRights("|0005|0011|"));
    VirtualCard card(rig_.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(card.Insert());
    TdsimProcess sim({"--pty", "--barcode-device"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    const PROGRAM_RUN run = Download(sim);
    EXPECT_EQ(run.exitStatus, 1) << run.err << run.out;
    EXPECT_NE(run.out.find(LoadStrIn(StringId::S_NO_ACCESS_RIGHTS, kLanguageEnglish)), std::string::npos) << run.out;
    // Neither command 0xB0 nor the settings command 0xA1 may reach the device.
    for (const auto& frame : sim.Frames()) {
        EXPECT_NE(frame["command"], "0xB0");
        EXPECT_NE(frame["command"], "0xA1");
    }
}

} // namespace
