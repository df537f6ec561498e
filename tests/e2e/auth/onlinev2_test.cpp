// The second-generation exchange end to end: the virtual card (through pcscd) authenticates
// each request and verifies each answer of the TLS test server, whose certificate is made per
// run and pinned through CAFile.
#include "authrig.h"

#include "auth/cardcaption.h"
#include "auth/cardpoll.h"
#include "auth/onlinev2.h"
#include "commands/xmltext.h"
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using enum StringId;
using Clock = std::chrono::steady_clock;

// A scenario fragment that the test server returns as the card record. CARD_TYPE "0000" marks a
// production card, and FACTORY_NAME, MATERIAL_ID, ORDER_ID and CARD_REMARK are the values that the
// caption checks read back.
const char* kProductionCard =
    R"("card":{"NAME":"Zhang San","CUSTOM_NAME":"Shop","RIGHTS_SET":"|0100|","CARD_TYPE":"0000",)"
    R"("SN":"V2CARD0001","FACTORY_NAME":"Plant A","MATERIAL_ID":"M-1","ORDER_ID":"O-9","CARD_REMARK":"5/10"})";
const char* kMaintenanceCard =
    R"("card":{"NAME":"Wang","CUSTOM_NAME":"Repair","RIGHTS_SET":"|0100|0104|","CARD_TYPE":"0001"})";

class OnlineV2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    // The scenario is set before insertion because polling already exchanges with the server; that
    // is why the log holds one entry more than the test's own requests. The single PIN "123456" is
    // what the owner supplies when the virtual card asks.
    bool UseCard(const std::string& scenario)
    {
        servers.Scenario(scenario);
        vcard = std::make_unique<VirtualCard>(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        owner.pins = {std::string("123456")};
        return vcard->Insert() && PollUntilCard(card, owner);
    }

    // A second certificate of the same shape, which the server does not hold.
    std::string OtherCertificate()
    {
        const std::string cert = home.File("other.pem");
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                    "-nodes -days 1 -subj /CN=other -addext subjectAltName=IP:127.0.0.1 "
                                    "-keyout " + home.File("other.key") + " -out " + cert +
                                    " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? cert : std::string();
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
    std::unique_ptr<VirtualCard> vcard;
    AuthCard card;
    ScriptedOwner owner;
};

TEST_F(OnlineV2Test, RequestIsAuthenticatedAndAnswerVerified)
{
    ASSERT_TRUE(UseCard(kProductionCard));
    std::string answer, error;
    ASSERT_TRUE(OnlineRequestV2(card, owner, "0001", "<POS><SN>T1</SN></POS>", answer, error)) << error;
    EXPECT_EQ(XmlGetValue(answer, "RESP_CODE"), "00");
    const std::vector<std::string> log = servers.Log();
    // log[0] comes from the poll and log[1] from the "0001" request.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("\"command\": \"0001\""), std::string::npos);
    EXPECT_NE(log[1].find("\"name\": \"Zhang San\""), std::string::npos);
    EXPECT_NE(log[1].find("\"auth_ok\": true"), std::string::npos);
    // The request must carry the local time bias in minutes as a quoted string, for example "480"
    // for a zone eight hours ahead.
    EXPECT_NE(log[1].find("\"time_bias\": \"" + std::to_string(LocalTimeBiasMinutes()) + "\""),
              std::string::npos);
    EXPECT_NE(log[1].find("\"check_value_present\": false"), std::string::npos);
    // The last status shown to the owner is the card-authentication text followed by five dots.
    EXPECT_EQ(owner.statuses.back(), std::string(LoadStr(S_STATUS_CARD_AUTH)) + ".....");
    // The caption now follows the answer's CARD element.
    const std::string caption = CardWindowCaption(card);
    EXPECT_NE(caption.find(StrPrintf(LoadStr(S_CARD_CAPTION_ORDER_FMT), "M-1", "O-9", "5/10")),
              std::string::npos);
    EXPECT_NE(caption.find(StrPrintf(LoadStr(S_CARD_CAPTION_FACTORY_FMT), "Plant A")), std::string::npos);
}

TEST_F(OnlineV2Test, CheckValueAskedOn66AndSentOnTheRepeatedExchange)
{
    ASSERT_TRUE(UseCard(kMaintenanceCard));
    ASSERT_EQ(card.info.kind, kCardV2Maintenance);
    // The check value is required only from this point on, so the poll's exchange above succeeded
    // without one. The log then holds three entries: the poll, the first "0006" without a value,
    // and the repeated "0006" carrying it.
    servers.Scenario(std::string(kMaintenanceCard) + R"(,"check_value":"A1B2C3")");
    owner.checkValues = {std::string("A1B2C3")};
    std::string answer, error;
    ASSERT_TRUE(OnlineRequestV2(card, owner, "0006", "", answer, error)) << error;
    EXPECT_EQ(owner.checkValuePrompts, 1);
    const std::vector<std::string> log = servers.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].find("\"check_value_ok\": false"), std::string::npos);
    EXPECT_NE(log[2].find("\"check_value_ok\": true"), std::string::npos);
    EXPECT_NE(log[2].find("\"auth_ok\": true"), std::string::npos);

    // The value stays for the next request of this card: no second prompt.
    ASSERT_TRUE(OnlineRequestV2(card, owner, "0002", "", answer, error)) << error;
    EXPECT_EQ(owner.checkValuePrompts, 1);

    // Cancelled: the exchange ends without an error text.
    card.checkValue.clear();
    // Clearing the stored value forces a prompt, and nullopt stands for the owner cancelling,
    // which moves checkValuePrompts from 1 to 2.
    owner.checkValues = {std::nullopt};
    EXPECT_FALSE(OnlineRequestV2(card, owner, "0003", "", answer, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(owner.checkValuePrompts, 2);
}

TEST_F(OnlineV2Test, CardInformationOfAMaintenanceCardAfterCheckValue)
{
    // The server wants the check value already for the card information ("0004").
    servers.Scenario(std::string(kMaintenanceCard) + R"(,"check_value":"77")");
    vcard = std::make_unique<VirtualCard>(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    owner.pins = {std::string("123456")};
    owner.checkValues = {std::string("76"), std::string("77")};
    ASSERT_TRUE(vcard->Insert());
    ASSERT_TRUE(PollUntilCard(card, owner));
    EXPECT_EQ(owner.checkValuePrompts, 2);
    EXPECT_EQ(card.info.kind, kCardV2Maintenance);
    EXPECT_EQ(card.info.rights[kRightSystemFormat], 1);
    // Taking the card out forgets the value.
    vcard->Remove();
    // Polls until the card is no longer in use, giving up after 3000 ms; removal must also drop
    // the stored check value.
    EXPECT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return !card.inUse; }, 3000));
    EXPECT_EQ(card.checkValue, "");
}

TEST_F(OnlineV2Test, ServerFaultsEndWithTheirTexts)
{
    ASSERT_TRUE(UseCard(kProductionCard));
    struct Case {
        std::string scenario;
        bool ok;
        std::string error;
    };
    // The expected text joins code "12" with the scenario's resp_msg_cn; resp_msg_en does not
    // appear in it.
    const std::string serverError = StrPrintf(LoadStr(S_ONLINE_ERROR_FMT), LoadStr(S_ONLINE_ERROR), "12",
                                              LoadStr(S_ONLINE_ERROR_INFO), "终端未登记");
    // An answer split into five pieces and one delayed by 1.5 s both succeed, a bad checksum fails
    // as a card-authentication error, resp_code 12 yields the server-error text, and a body
    // shorter than its announced length fails as a network error.
    const Case cases[] = {
        {std::string(kProductionCard) + R"(,"pieces":5)", true, ""},
        {std::string(kProductionCard) + R"(,"delay_ms":1500)", true, ""},
        {std::string(kProductionCard) + R"(,"bad_checksum":true)", false, LoadStr(S_CARD_AUTH_FAILED)},
        {R"("resp_code":"12","resp_msg_cn":"终端未登记","resp_msg_en":"not registered")", false, serverError},
        // Shorter than announced, then the server closes.
        {std::string(kProductionCard) + R"(,"length_delta":5)", false, LoadStr(S_ONLINE_NET_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        servers.Scenario(c.scenario);
        std::string answer, error;
        EXPECT_EQ(OnlineRequestV2(card, owner, "0001", "", answer, error), c.ok);
        EXPECT_EQ(error, c.error);
        // No failure releases the card, so every case reuses the same card without polling again.
        EXPECT_TRUE(card.inUse);
    }
}

TEST_F(OnlineV2Test, AnswerLongerThanAnnouncedEndsInTheTimeOut)
{
    ASSERT_TRUE(UseCard(kProductionCard));
    // While the server holds the connection open, the reader waits for bytes that never arrive, so
    // the timeout decides the outcome; the bounds expect 15 s with 100 ms of slack below and up to
    // 4 s above.
    servers.Scenario(std::string(kProductionCard) + R"(,"length_delta":-3,"hold_open":true)");
    std::string answer, error;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(OnlineRequestV2(card, owner, "0001", "", answer, error));
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(error, LoadStr(S_ONLINE_NET_TIMEOUT));
    EXPECT_GE(elapsed, std::chrono::milliseconds(14900));
    EXPECT_LT(elapsed, std::chrono::seconds(19));
}

TEST_F(OnlineV2Test, ServerCertificateThatDoesNotVerifyFailsToConnect)
{
    ASSERT_TRUE(UseCard(kProductionCard));
    const std::string other = OtherCertificate();
    ASSERT_FALSE(other.empty());
    // The error is one line saying why, naming the command that trusts the server.
    const std::string changed = LoadStr(S_ONLINE_CERT_CHANGED_FMT);
    // Pinning a different certificate must give the cert-changed text, compared only up to its
    // first "%s". An empty CAFile leaves only the system store, which rejects the self-signed
    // server with the untrusted text.
    const struct {
        std::string caFile;
        std::string errorStart;
    } cases[] = {
        {other, changed.substr(0, changed.find("%s"))},
        {std::string(), StrPrintf(LoadStr(S_ONLINE_CERT_UNTRUSTED_FMT), "self-signed certificate")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile.empty() ? "system store only" : "another certificate pinned");
        WriteSettingText("Online2 Auth", "CAFile", c.caFile);
        // The handshake fails before any request is logged, so the log length must stay unchanged.
        const size_t before = servers.Log().size();
        std::string answer, error;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(OnlineRequestV2(card, owner, "0001", "", answer, error));
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        // rfind with position 0 only matches at the start, so this checks that the error begins
        // with the expected prefix.
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
        EXPECT_NE(error.find("tdtool --trust-auth-server"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(diagnostics.find("certificate"), std::string::npos) << diagnostics;
        EXPECT_EQ(servers.Log().size(), before);
    }
    // Pinned again, the same card and server work.
    WriteSettingText("Online2 Auth", "CAFile", servers.Certificate());
    std::string answer, error;
    EXPECT_TRUE(OnlineRequestV2(card, owner, "0001", "", answer, error)) << error;
}

TEST_F(OnlineV2Test, ServerDownFailsToConnect)
{
    ASSERT_TRUE(UseCard(kProductionCard));
    WriteSettingInt("Online2 Auth", "Port", 1);
    std::string answer, error;
    EXPECT_FALSE(OnlineRequestV2(card, owner, "0001", "", answer, error));
    EXPECT_EQ(error, LoadStr(S_ONLINE_CONNECT_FAILED));
}

} // namespace
