// The first-generation online check between the virtual card (through pcscd) and the plain TCP
// test server: offline cards never connect, the server's verdicts, and a server that is down,
// slow, silent or answers in pieces.
#include "authrig.h"

#include "auth/cardpoll.h"
#include "auth/onlinev1.h"
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using enum StringId;
using Clock = std::chrono::steady_clock;

// Each test skips when the pcscd rig is unavailable; otherwise the test servers must be up, and
// Configure runs before any card is inserted, since the tests here read back the port it stores
// under "Online Auth".
class OnlineV1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    bool UseCard(const V1_CARD& v1)
    {
        vcard = std::make_unique<VirtualCard>(rig.SlotPort(0), V1CardJson(v1));
        return vcard->Insert() && PollUntilCard(card, owner);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
    // Held by pointer so that UseCard can replace the card with one of a different description
    // within a single test.
    std::unique_ptr<VirtualCard> vcard;
    AuthCard card;
    ScriptedOwner owner;
};

TEST_F(OnlineV1Test, OfflineCardPassesWithoutConnecting)
{
    // A default V1_CARD must pass with no server connection and no status lines sent to the owner.
    ASSERT_TRUE(UseCard(V1_CARD{}));
    std::string error;
    EXPECT_TRUE(OnlineCheckV1(card, owner, error)) << error;
    EXPECT_TRUE(servers.Log().empty());
    EXPECT_TRUE(owner.statuses.empty());
}

TEST_F(OnlineV1Test, ServerVerdictsDecideTheCheck)
{
    V1_CARD v1;
    v1.online = true;
    v1.serial = "0A0B0C0D";
    ASSERT_TRUE(UseCard(v1));
    struct Case {
        const char* scenario;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"", true, ""},
        {R"("v1_resp_code":"01")", true, ""},
        {R"("v1_noise":"xx","pieces":4)", true, ""},
        {R"("v1_resp_code":"02")", false, StrPrintf(LoadStr(S_ONLINE_RESP_FMT), LoadStr(S_ONLINE_BLACKLIST), "02")},
        {R"("v1_resp_code":"03")", false, StrPrintf(LoadStr(S_ONLINE_RESP_FMT), LoadStr(S_ONLINE_SERVER_AUTH_FAILED), "03")},
        {R"("v1_resp_code":"07")", false, StrPrintf(LoadStr(S_ONLINE_RESP_FMT), LoadStr(S_ONLINE_SERVER_AUTH_FAILED), "07")},
        {R"("v1_status":"0005")", false, StrPrintf(LoadStr(S_ONLINE_STATUS_FMT), LoadStr(S_ONLINE_FAILED), "0005")},
    };
    // Every case adds exactly one connection, whether its verdict passes or fails, so over the
    // seven cases the log must grow to 1, 2, … 7 entries.
    size_t connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        servers.Scenario(c.scenario);
        std::string error;
        EXPECT_EQ(OnlineCheckV1(card, owner, error), c.ok);
        EXPECT_EQ(error, c.error);
        const std::vector<std::string> log = servers.Log();
        ASSERT_EQ(log.size(), ++connections);
        // Each logged request must carry the serial from v1.serial and report that the card
        // authenticated.
        EXPECT_NE(log.back().find("\"sn\": \"0A0B0C0D\""), std::string::npos);
        EXPECT_NE(log.back().find("\"auth_ok\": true"), std::string::npos);
        // A declined card stays in use; the next use asks again.
        EXPECT_TRUE(card.inUse);
    }
    // No verdict may disturb the port that Configure stored for the first-generation server.
    EXPECT_EQ(ReadSettingInt("Online Auth", "Port", 0), servers.V1Port());
}

TEST_F(OnlineV1Test, LockedCardAndUnreachableServerFail)
{
    V1_CARD locked;
    locked.online = true;
    locked.locked = true;
    // A locked card must fail with the card-locked text while the server log stays empty, so
    // nothing is ever sent.
    ASSERT_TRUE(UseCard(locked));
    std::string error;
    EXPECT_FALSE(OnlineCheckV1(card, owner, error));
    EXPECT_EQ(error, LoadStr(S_CARD_LOCKED));
    EXPECT_TRUE(servers.Log().empty());

    ASSERT_TRUE(RemoveAndSettle(*vcard, card, owner));
    V1_CARD online;
    online.online = true;
    ASSERT_TRUE(UseCard(online));
    // A port nobody listens on.
    WriteSettingInt("Online Auth", "Port", 1);
    EXPECT_FALSE(OnlineCheckV1(card, owner, error));
    EXPECT_EQ(error, LoadStr(S_ONLINE_CONNECT_FAILED));
}

TEST_F(OnlineV1Test, SilentServerTimesOutAfterTenSeconds)
{
    V1_CARD v1;
    v1.online = true;
    ASSERT_TRUE(UseCard(v1));
    servers.Scenario(R"("v1_silent":true)");
    std::string error;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(OnlineCheckV1(card, owner, error));
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(error, LoadStr(S_ONLINE_NET_TIMEOUT));
    // A 100 ms margin under ten seconds allows for clock granularity, and the 13 s ceiling leaves
    // room for card and connection overhead while still catching a wait of twice the expected
    // length.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9900));
    EXPECT_LT(elapsed, std::chrono::seconds(13));
}

} // namespace
