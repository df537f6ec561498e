// The identity write with an APPID chosen: after the write, the terminal's application key
// comes from the second-generation server through the real exchange (the virtual card through
// pcscd authenticates "0005" and "0007", the TLS test server answers) on the same link to the
// simulated terminal. The identity data itself comes from the stand-in server, as the test
// server does not sign identities.
#include "authrig.h"

#include "appdata/appkeylog.h"
#include "auth/identitycardauthority.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "identity/identityjob.h"
#include "support/pcsc_rig.h"
#include "support/standin_authority.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using enum StringId;

// Identity data from the stand-in, application keys from the card and the test server.
class KeyServerAuthority : public StandInAuthority {
public:
    explicit KeyServerAuthority(IdentityCardAuthority& card) : StandInAuthority(2), card_(card) {}
    bool OnlineRequestV2(const std::string& command, const std::string& extraXml, std::string& answer,
                         std::string& error) override
    {
        if (command == "0005" || command == "0007")
            return card_.OnlineRequestV2(command, extraXml, answer, error);
        return StandInAuthority::OnlineRequestV2(command, extraXml, answer, error);
    }

private:
    IdentityCardAuthority& card_;
};

class OperatorLog : public IdentityStatus {
public:
    void Status(const std::string& text) override { statuses.push_back(text); }
    void Log(const std::string& line) override { log += line + "\n"; }
    std::vector<std::string> statuses;
    std::string log;
};

std::vector<std::string> Commands(const TdsimProcess& sim)
{
    std::vector<std::string> commands;
    for (const auto& frame : sim.Frames())
        commands.push_back(frame["command"]);
    return commands;
}

bool Has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class IdentityAppKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLanguage();
        if (!rig_.Ok())
            GTEST_SKIP() << rig_.SkipReason();
        ASSERT_TRUE(servers_.Ok());
        servers_.Configure();
        servers_.Scenario(R"("card":{"NAME":"Zhang San","RIGHTS_SET":"|0401|0005|","CARD_TYPE":"0000"})");
        owner_.pins = {std::string("123456")};
        ASSERT_TRUE(vcard_.Insert());
        ASSERT_TRUE(PollUntilCard(card_, owner_));
    }

    // One write of serial number N1234567 with APPID BANK1.
    bool Write(TdsimProcess& sim, IDENTITY_JOB& job, OperatorLog& status)
    {
        sim.InitLink(&job.link);
        job.request.model = "K9";
        job.request.serial = "N1234567";
        job.request.finishAction = 2;
        job.appId = "BANK1";
        return RunIdentityJob(job, &authority_, status);
    }

    std::string KeyLogPath() const { return AppKeyLogPath("BANK1", FormatCompactTime(LocalNow()).substr(0, 8)); }

    TempHome home_;
    PcscRig rig_;
    AuthServers servers_;
    VirtualCard vcard_{rig_.SlotPort(0), V2CardJson(V2_CARD{})};
    AuthCard card_;
    ScriptedOwner owner_;
    IdentityCardAuthority cardAuthority_{card_, owner_};
    KeyServerAuthority authority_{cardAuthority_};
};

TEST_F(IdentityAppKeyTest, WriteThenKeyFromTheServerOnTheSameLink)
{
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    IDENTITY_JOB job;
    OperatorLog status;
    ASSERT_TRUE(Write(sim, job, status)) << job.resultText << "\n" << status.log;

    // "[hh:mm:ss] 应用密钥下载: TYPE: <model>    SN: N1234567    PN:     APPID: BANK1       成功"
    const size_t result = status.log.find(std::string(LoadStr(S_APPKEY_DOWNLOAD)) + ": TYPE: ");
    ASSERT_NE(result, std::string::npos) << status.log;
    const std::string resultLine = status.log.substr(result, status.log.find('\n', result) - result);
    EXPECT_NE(resultLine.find("    SN: N1234567    PN:     APPID: BANK1       " + std::string(LoadStr(S_SUCCESS))),
              std::string::npos)
        << resultLine;
    std::vector<std::string> commands;
    for (const std::string& line : servers_.Log())
        if (line.find("\"terminal_sn\": \"N1234567\"") != std::string::npos && line.find("\"auth_ok\": true") != std::string::npos)
            commands.push_back(line.substr(line.find("\"command\": \"") + 12, 4));
    EXPECT_EQ(commands, (std::vector<std::string>{"0005", "0007"}));

    // Key parameters, the server's key, the end of the key exchange, then the finish action.
    const std::vector<std::string> frames = Commands(sim);
    for (const char* command : {"0xA9", "0xAA", "0xAB"})
        EXPECT_TRUE(Has(frames, command)) << command;
    for (const auto& frame : sim.Frames()) {
        if (frame["command"] == "0xAA") {
            EXPECT_EQ(XmlGetValue(XmlGetValue(frame["decoded"]["text"].get<std::string>(), "POS"), "KEY").size(), 32u);
        }
    }
    std::ifstream log(KeyLogPath());
    std::string header, line, extra;
    ASSERT_TRUE(std::getline(log, header) && std::getline(log, line));
    EXPECT_FALSE(std::getline(log, extra));
    EXPECT_NE(line.find("N1234567"), std::string::npos);
}

TEST_F(IdentityAppKeyTest, RefusedKeyFailsTheWriteWithTheServersReason)
{
    servers_.Scenario(R"("card":{"CARD_TYPE":"0000"},"resp_code":"51","resp_msg_cn":"密钥已用完","resp_msg_en":"no keys left")");
    TdsimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    IDENTITY_JOB job;
    OperatorLog status;
    EXPECT_FALSE(Write(sim, job, status));
    EXPECT_EQ(job.resultText, std::string(LoadStr(S_APPKEY_DOWNLOAD)) + ": " + LoadStr(S_DOWN_FAILED_ERR_REASON) +
                                  "联机错误:[51] 密钥已用完");
    EXPECT_NE(status.log.find(job.resultText), std::string::npos) << status.log;
    const std::vector<std::string> frames = Commands(sim);
    EXPECT_TRUE(Has(frames, "0xA9"));
    EXPECT_FALSE(Has(frames, "0xAA"));
    EXPECT_FALSE(std::ifstream(KeyLogPath()).good());
}

} // namespace
