// Trust on first use of the second-generation authorisation server: the TLS test server with a
// fresh self-signed certificate (made by openssl for each server) is refused with the command
// that fixes it named, "tdtool --trust-auth-server --yes" pins its certificate, "tdtool --card"
// then reads a second-generation card through pcscd and the virtual card, and a server with
// another certificate is refused until it is trusted again.
#include "authrig.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using enum StringId;

std::string English(StringId id)
{
    return LoadStrIn(id, kLanguageEnglish);
}

// The certificate's SHA-256 fingerprint as openssl prints it ("AB:CD:...").
std::string OpensslFingerprint(const std::string& pemFile)
{
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pemFile + "' 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe))
            text += buffer;
        pclose(pipe);
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return "<no fingerprint>";
    text = text.substr(equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Points the settings at the server's second-generation port without any CAFile.
void UseServerUntrusted(const AuthServers& servers)
{
    servers.Configure();
    WriteSettingText("Online2 Auth", "CAFile", "");
}

class TrustAuthServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        UseServerUntrusted(servers);
        servers.Scenario(R"("card":{"NAME":"Zhang San","CUSTOM_NAME":"Shop","RIGHTS_SET":"|0005|","CARD_TYPE":"0000"})");
    }

    PROGRAM_RUN Tool(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::vector<std::string> argv = {TDTOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          input, 60000);
    }
    PROGRAM_RUN ReadCard() { return Tool({"--card", "--pin-stdin", "--wait", "10"}, "123456\n"); }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
};

TEST_F(TrustAuthServer, SelfSignedServerIsPinnedThenTheCardIsReadAndAChangedCertificateIsRefused)
{
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    const std::string fingerprint = OpensslFingerprint(servers.Certificate());
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;

    // Out of the box the self-signed server is refused, in one line that names the command.
    PROGRAM_RUN run = ReadCard();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::string untrusted = StrPrintf(English(S_ONLINE_CERT_UNTRUSTED_FMT).c_str(), "self-signed certificate");
    EXPECT_NE(run.err.find(untrusted + "\n"), std::string::npos) << run.err;
    EXPECT_TRUE(servers.Log().empty()) << "nothing is sent to a server that is not trusted";

    // Without a terminal and without --yes nothing is stored.
    run = Tool({"--trust-auth-server"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.out.find("SHA-256:  " + fingerprint + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadSettingText("Online2 Auth", "CAFile", "<unset>"), "");
    EXPECT_FALSE(std::filesystem::exists(home.File("authserver.pem")));

    // Confirmed: the certificate is shown and pinned beside the settings, CAFile names it.
    run = Tool({"--trust-auth-server", "--yes"});
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    EXPECT_NE(run.out.find("Server:   127.0.0.1:" + std::to_string(servers.V2Port())), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Subject:  CN=tdtool test authorisation server\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Valid:    "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("SHA-256:  " + fingerprint + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadSettingText("Online2 Auth", "CAFile", ""), home.File("authserver.pem"));
    EXPECT_EQ(OpensslFingerprint(home.File("authserver.pem")), fingerprint);

    run = ReadCard();
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("\"kind\":2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"customerName\":\"[Zhang San] Shop\""), std::string::npos) << run.out;

    // Asked again, the same certificate is trusted already and nothing changes.
    run = Tool({"--trust-auth-server", "--yes"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("trusted already"), std::string::npos) << run.out;

    // The pinned certificate is accepted by itself, also under a name it does not carry.
    WriteSettingText("Online2 Auth", "Address", "localhost");
    run = ReadCard();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    WriteSettingText("Online2 Auth", "Address", "127.0.0.1");

    // Another server (a new self-signed certificate) at the configured address is refused and the
    // command is named, until it is trusted again.
    AuthServers replacement;
    ASSERT_TRUE(replacement.Ok());
    replacement.Scenario(R"("card":{"RIGHTS_SET":"|0005|","CARD_TYPE":"0000"})");
    WriteSettingInt("Online2 Auth", "Port", replacement.V2Port());
    const std::string newFingerprint = OpensslFingerprint(replacement.Certificate());
    ASSERT_NE(newFingerprint, fingerprint);
    run = ReadCard();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::string changed = StrPrintf(English(S_ONLINE_CERT_CHANGED_FMT).c_str(), newFingerprint.c_str());
    EXPECT_NE(run.err.find(changed + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tdtool --trust-auth-server"), std::string::npos);
    EXPECT_TRUE(replacement.Log().empty());

    run = Tool({"--trust-auth-server", "--yes"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("SHA-256:  " + newFingerprint + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(OpensslFingerprint(home.File("authserver.pem")), newFingerprint);
    run = ReadCard();
    EXPECT_EQ(run.exitStatus, 0) << run.err;

    // The old server's certificate is no longer trusted once the new one replaced it.
    WriteSettingInt("Online2 Auth", "Port", servers.V2Port());
    run = ReadCard();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(StrPrintf(English(S_ONLINE_CERT_CHANGED_FMT).c_str(), fingerprint.c_str())),
              std::string::npos) << run.err;
}

TEST_F(TrustAuthServer, ACAFileAlreadySetReceivesThePinAndUsageErrorsExitTwo)
{
    const std::string pinned = home.File("pins/station.pem");
    std::filesystem::create_directories(home.File("pins"));
    WriteSettingText("Online2 Auth", "CAFile", pinned);
    PROGRAM_RUN run = Tool({"--trust-auth-server", "--yes"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(ReadSettingText("Online2 Auth", "CAFile", ""), pinned);
    EXPECT_EQ(OpensslFingerprint(pinned), OpensslFingerprint(servers.Certificate()));
    EXPECT_FALSE(std::filesystem::exists(home.File("authserver.pem")));

    // No server at the address: the reason, and nothing stored.
    WriteSettingInt("Online2 Auth", "Port", 1);
    run = Tool({"--trust-auth-server", "--yes"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(English(S_ONLINE_CONNECT_FAILED)), std::string::npos) << run.err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--trust-auth-server", "--no"}, {"--trust-auth-server", "--yes", "x"}}) {
        run = Tool(args);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_NE(run.err.find("usage: tdtool --trust-auth-server [--yes]"), std::string::npos) << run.err;
    }
}

} // namespace
