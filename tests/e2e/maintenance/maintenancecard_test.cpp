// The maintenance operations with the real card layer: the virtual card in pcscd's vpcd reader
// (first generation: online check with the first-generation server, 80 F9 and its
// continuation), the TLS test server (second generation: the card authenticates the request,
// the server signs the terminal's own security text) and the simulated terminal, which carries
// out only what carries the random number it handed out.
#include "authrig.h"

#include "auth/cardpoll.h"
#include "auth/maintenance.h"
#include "auth/maintenancecardauthority.h"
#include "auth/remotetamper.h"
#include "support/pcsc_rig.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Production card with every maintenance right and the tamper right; the server checks them.
constexpr const char* kV2Card =
    R"("check_rights":true,"card":{"CARD_TYPE":"0000","NAME":"Zhang San","CUSTOM_NAME":"Shop","RIGHTS_SET":"|0100|0101|0102|0104|0107|"})";

// Records statuses and messages as the first file's RecordingOwner does; messages[i] and errors[i]
// belong together.
class RecordingMaintenanceOwner : public MaintenanceOwner {
public:
    void MaintenanceStatus(const std::string& text) override { statuses.push_back(text); }
    void MaintenanceMessage(const std::string& text, bool error) override
    {
        messages.push_back(text);
        errors.push_back(error);
    }
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::vector<bool> errors;
};

MAINTENANCE_TARGET TargetOf(const TdsimProcess& sim)
{
    MAINTENANCE_TARGET target;
    target.network = true;
    target.host = sim.Host();
    target.tcpPort = sim.Port();
    return target;
}

std::vector<nlohmann::json> FramesOf(const TdsimProcess& sim, const std::string& command)
{
    std::vector<nlohmann::json> frames;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            frames.push_back(frame);
    return frames;
}

// The log is parsed without exceptions: lines that are not valid JSON come back discarded, are not
// objects, and are skipped.
std::vector<nlohmann::json> ServerRequests(const AuthServers& servers, const std::string& command)
{
    std::vector<nlohmann::json> requests;
    for (const std::string& line : servers.Log()) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry["command"] == command)
            requests.push_back(entry);
    }
    return requests;
}

// APDUs are hex strings, so a prefix such as "80F902" matches class, instruction and P1.
size_t CountApdus(const std::vector<std::string>& apdus, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(apdus.begin(), apdus.end(), [&](const std::string& apdu) {
        return apdu.rfind(prefix, 0) == 0;
    }));
}

// Members are built in declaration order. authority holds card and cardOwner, which must come
// before it, and SetUp skips the whole test when the PC/SC rig is unavailable.
class MaintenanceCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    // Inserts the card and polls until the card layer uses it.
    void Use(VirtualCard& vcard)
    {
        ASSERT_TRUE(vcard.Started());
        ASSERT_TRUE(vcard.Insert());
        ASSERT_TRUE(PollUntilCard(card, cardOwner)) << ::testing::PrintToString(cardOwner.errors);
    }

    MAINTENANCE_RESULT Run(int index, const TdsimProcess& sim)
    {
        return RunMaintenance(index, TargetOf(sim), authority, owner);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
    AuthCard card;
    ScriptedOwner cardOwner;
    MaintenanceCardAuthority authority{card, cardOwner};
    RecordingMaintenanceOwner owner;
};

// terminalCommand is the frame the second generation sends the terminal; serverCommand is the
// request it makes to the server for that operation.
struct OPERATION_CASE {
    int index;
    const char* operation;
    const char* terminalCommand;   // second generation
    const char* serverCommand;
    const char* success;
};
constexpr OPERATION_CASE kOperations[] = {
    {1, "ped-unlock", "0xA2", "0002", "PED解锁成功."},
    {2, "clear-password", "0xA3", "0001", "清除密码成功."},
    {3, "clear-capk", "0xA4", "0003", "清除公钥证书成功."},
    {4, "format", "0xA8", "0006", "文件系统格式化成功."},
};

// A counted online card with 9 uses: every operation does its own online check (one 0081 challenge
// and one 8001 request), and every success costs a use, leaving 5.
TEST_F(MaintenanceCardTest, FirstGenerationOnlineCardAuthorisesEachOperation)
{
    V1_CARD v1;
    v1.online = true;
    v1.counted = true;
    v1.remaining = 9;
    v1.rights4 = 0x38;   // PED unlock, password clear, CAPK clear
    VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
    Use(vcard);
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "SN0001"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    for (const OPERATION_CASE& c : kOperations) {
        SCOPED_TRACE(c.operation);
        vcard.ClearApdus();
        const MAINTENANCE_RESULT result = Run(c.index, sim);
        EXPECT_TRUE(result.ok) << result.text;
        ASSERT_FALSE(owner.messages.empty());
        EXPECT_EQ(owner.messages.back(), c.success);
        EXPECT_FALSE(owner.errors.back());
        const std::vector<nlohmann::json> blocks = FramesOf(sim, "0xFE");
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back()["decoded"]["operation"], c.operation) << blocks.back().dump();
        EXPECT_EQ(blocks.back()["decoded"]["applied"], true);
        // The card got the index, 08, the terminal's random number and its serial number.
        const std::vector<std::string> apdus = vcard.Apdus();
        char header[16];
        // "80F9%02X001008" is 80 F9, the index, 00, Lc 0x10 (16) and 08, written as the hex text
        // the virtual card logs.
        std::snprintf(header, sizeof header, "80F9%02X001008", c.index);
        ASSERT_EQ(CountApdus(apdus, header), 1u) << ::testing::PrintToString(apdus);
        EXPECT_EQ(CountApdus(apdus, "0081"), 1u) << "the online challenge before each use";
    }
    EXPECT_EQ(ServerRequests(servers, "8001").size(), 4u);
    EXPECT_EQ(card.info.remaining, 5) << "each success costs one use";
    EXPECT_EQ(cardOwner.usesChanged, 4);
}

TEST_F(MaintenanceCardTest, FirstGenerationContinuationAndCardWithoutTheRight)
{
    V1_CARD v1;
    v1.rights4 = 0x10;    // password clear only
    // A 252-byte piece makes the exchange send 80 F9 02 again for the rest, hence two APDUs.
    v1.maintChunk = 252;  // a full answer: the same command again for the rest
    v1.maintPadding = 300;
    VirtualCard vcard(rig.SlotPort(1), V1CardJson(v1));
    Use(vcard);
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "SN0002"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    EXPECT_TRUE(Run(2, sim).ok) << owner.messages.back();
    const std::vector<std::string> apdus = vcard.Apdus();
    ASSERT_EQ(CountApdus(apdus, "80F902"), 2u) << ::testing::PrintToString(apdus);
    const std::vector<nlohmann::json> blocks = FramesOf(sim, "0xFE");
    ASSERT_EQ(blocks.size(), 1u);
    // Issuer bytes (16), index, the card data (08, random, n, "SN0002") and the rest.
    EXPECT_EQ(blocks[0]["decoded"]["length"], 16 + 1 + (10 + 6) + 300);

    // The card lacks the PED unlock right, so it refuses and no new 0xFE frame appears. Both runs
    // still end with 0xFA.
    const MAINTENANCE_RESULT refused = Run(1, sim);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(owner.messages.back(), "PED解锁失败. 错误原因：无操作权限.");
    EXPECT_TRUE(owner.errors.back());
    EXPECT_EQ(FramesOf(sim, "0xFE").size(), 1u) << "nothing for the terminal that the card refused";
    EXPECT_EQ(FramesOf(sim, "0xFA").size(), 2u) << "each operation ends the conversation";
}

TEST_F(MaintenanceCardTest, FirstGenerationPedUnlockWaits20SecondsTheOthers9)
{
    V1_CARD v1;
    v1.rights4 = 0x30;
    VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
    Use(vcard);

    // The terminal takes 10.5 s: PED unlock waits for it in one attempt.
    TdsimProcess slow({"--tcp", "127.0.0.1:0", "--quiet", "--answer-delay", "10500", "--fault-cmd", "0xFE"});
    ASSERT_TRUE(slow.Started()) << slow.Error();
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(Run(1, slow).ok) << owner.messages.back();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10500));
    EXPECT_EQ(FramesOf(slow, "0xFE").size(), 1u);

    // The first answer is lost: password clear gives up after 9 s and asks again.
    TdsimProcess lossy({"--tcp", "127.0.0.1:0", "--quiet", "--drop", "1", "--fault-cmd", "0xFE"});
    ASSERT_TRUE(lossy.Started()) << lossy.Error();
    start = Clock::now();
    EXPECT_TRUE(Run(2, lossy).ok) << owner.messages.back();
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9000));
    EXPECT_LT(waited, std::chrono::milliseconds(12000));
    EXPECT_EQ(FramesOf(lossy, "0xFE").size(), 2u);
}

TEST_F(MaintenanceCardTest, SecondGenerationServerSignsTheTerminalsTextForEachOperation)
{
    // A production card with PIN 123456; the server checks its rights set, and the card
    // authenticates each request.
    servers.Scenario(kV2Card);
    cardOwner.pins = {"123456"};
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    Use(vcard);
    ASSERT_EQ(card.info.kind, kCardV2Production);
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "SN0003"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    for (const OPERATION_CASE& c : kOperations) {
        SCOPED_TRACE(c.operation);
        const MAINTENANCE_RESULT result = Run(c.index, sim);
        EXPECT_TRUE(result.ok) << result.text;
        EXPECT_EQ(owner.messages.back(), c.success);
        EXPECT_FALSE(result.cupKeyAsked);
        const std::vector<nlohmann::json> frames = FramesOf(sim, c.terminalCommand);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["decoded"]["applied"], true) << frames[0].dump();
        const std::vector<nlohmann::json> requests = ServerRequests(servers, c.serverCommand);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["auth_ok"], true);
        // The request's sn is the virtual card's serial, not the terminal's SN0003.
        EXPECT_EQ(requests[0]["sn"], "V2CARD0001");
        EXPECT_NE(requests[0]["pos"].get<std::string>().find("<RAND>"), std::string::npos)
            << "the terminal's security text goes to the server as POS";
    }
    // The second generation never uses the first-generation 0xFE block.
    EXPECT_EQ(FramesOf(sim, "0xFE").size(), 0u);
}

// Whatever the terminal answers to the security query goes to the server unchanged, whether it
// comes as a POS element or as bare elements.
TEST_F(MaintenanceCardTest, SecondGenerationTerminalTextReachesTheServerAsSent)
{
    servers.Scenario(kV2Card);
    cardOwner.pins = {"123456"};
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    Use(vcard);
    // Each form gets a fresh simulator, so each has exactly one 0xA0 query. The server log keeps
    // growing, so the last 0001 request is the one for this form. Only the forwarded text is
    // checked, not the operation's result.
    const std::vector<std::string> forms[] = {{}, {"--bare-security-text"}};
    for (const std::vector<std::string>& form : forms) {
        std::vector<std::string> args{"--tcp", "127.0.0.1:0", "--quiet", "--sn", "SN0004"};
        args.insert(args.end(), form.begin(), form.end());
        TdsimProcess sim(args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        Run(2, sim);
        const std::vector<nlohmann::json> queries = FramesOf(sim, "0xA0");
        ASSERT_EQ(queries.size(), 1u);
        const std::string sent = queries[0]["decoded"]["text"].get<std::string>();
        SCOPED_TRACE(sent);
        ASSERT_NE(sent.find("<RAND>"), std::string::npos);
        const std::vector<nlohmann::json> requests = ServerRequests(servers, "0001");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back()["terminal_text"], sent);
    }
}

TEST_F(MaintenanceCardTest, SecondGenerationPasswordClearWithCupKeyInOneBox)
{
    // down_cup makes the server's answer ask for the CUP key, which then goes through one 0000
    // identity write.
    servers.Scenario(std::string(kV2Card) + R"(,"down_cup":true)");
    cardOwner.pins = {"123456"};
    VirtualCard vcard(rig.SlotPort(1), V2CardJson(V2_CARD{}));
    Use(vcard);
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "000006123456789"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    const MAINTENANCE_RESULT result = Run(2, sim);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.cupKeyOk);
    ASSERT_EQ(owner.messages.size(), 1u);
    EXPECT_EQ(owner.messages[0], "清除密码成功.\n下载银联密钥成功.");
    EXPECT_FALSE(owner.errors[0]);
    EXPECT_EQ(FramesOf(sim, "0xA3").size(), 1u);
    const std::vector<nlohmann::json> identity = ServerRequests(servers, "0000");
    ASSERT_EQ(identity.size(), 1u) << "the CUP key through the identity write";
    EXPECT_EQ(identity[0]["auth_ok"], true);
}

TEST_F(MaintenanceCardTest, SecondGenerationRefusalsSendNothingToTheTerminal)
{
    // A maintenance card without the format right; the server wants its check value.
    servers.Scenario(R"("check_rights":true,"check_value":"CV-778","card":{"CARD_TYPE":"0001","RIGHTS_SET":"|0100|"})");
    cardOwner.pins = {"123456"};
    cardOwner.checkValues = {std::string("CV-778")};
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    Use(vcard);
    ASSERT_EQ(card.info.kind, kCardV2Maintenance);
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Error();

    // The server refuses the format with code 40, and that refusal reaches the message.
    EXPECT_FALSE(Run(4, sim).ok);
    EXPECT_EQ(owner.messages.back(), "文件系统格式化失败. 错误原因：联机错误[40], 错误信息: 无操作权限");
    EXPECT_TRUE(owner.errors.back());

    EXPECT_TRUE(Run(2, sim).ok) << owner.messages.back();
    const std::vector<nlohmann::json> clears = ServerRequests(servers, "0001");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0]["check_value_ok"], true) << "a maintenance card sends its check value";

    // The scenario changes mid-test. The server now answers code 12 with its own message, which
    // the failure text carries with the code.
    servers.Scenario(R"("check_value":"CV-778","resp_code":"12","resp_msg_cn":"终端未登记","card":{"CARD_TYPE":"0001"})");
    EXPECT_FALSE(Run(3, sim).ok);
    EXPECT_EQ(owner.messages.back(), "清除公钥证书失败. 错误原因：联机错误[12], 错误信息: 终端未登记");
    // Neither refused operation sent its terminal command. The single 0xA3 is from the successful
    // clear.
    EXPECT_EQ(FramesOf(sim, "0xA8").size() + FramesOf(sim, "0xA4").size(), 0u);
    EXPECT_EQ(FramesOf(sim, "0xA3").size(), 1u);
}

TEST_F(MaintenanceCardTest, RemoteTamperAuthorisationThroughCardAndServer)
{
    servers.Scenario(std::string(kV2Card) + R"(,"tamper_sn":"TS7","unlock_code":"90817263")");
    cardOwner.pins = {"123456"};
    VirtualCard vcard(rig.SlotPort(1), V2CardJson(V2_CARD{}));
    Use(vcard);
    // The log size after the card read is the baseline: bad data must add no server request.
    const size_t connectionsAfterRead = servers.Log().size();

    PEDUnlockRemoteAuth bad;
    bad.useIdCode = true;
    EXPECT_FALSE(RemoteTamperAuth(authority, owner, bad));
    EXPECT_EQ(bad.error, "异常数据");
    EXPECT_EQ(servers.Log().size(), connectionsAfterRead) << "bad data never reaches the server";

    PEDUnlockRemoteAuth online;
    online.useIdCode = true;
    online.idCode = "AB12CD34";
    ASSERT_TRUE(RemoteTamperAuth(authority, owner, online)) << online.error;
    EXPECT_EQ(online.sn, "TS7");
    EXPECT_EQ(online.idCode, "AB12CD34");
    EXPECT_EQ(online.unlockCode, "90817263");
    EXPECT_EQ(owner.statuses.back(), "远程清攻击授权成功, SN[TS7]");
    const std::vector<nlohmann::json> requests = ServerRequests(servers, "0008");
    ASSERT_EQ(requests.size(), 1u);
    // The server sees ID_CODE bare as the request's pos. Its answer supplies the SN and unlock
    // code, and the idCode stays as given.
    EXPECT_EQ(requests[0]["pos"], "<ID_CODE>AB12CD34</ID_CODE>");
    EXPECT_EQ(requests[0]["auth_ok"], true);

    PEDUnlockRemoteAuth offline;
    offline.useIdCode = false;
    offline.uploadData = "UVIxMjM0NTY3OA==";   // "QR12345678"
    // In the offline form, the upload data goes to the server unchanged, and the id code is filled
    // in from the result.
    ASSERT_TRUE(RemoteTamperAuth(authority, owner, offline)) << offline.error;
    EXPECT_EQ(offline.idCode, "QR123456");
    EXPECT_EQ(ServerRequests(servers, "0008").back()["pos"], "<UPLOAD_DATA>UVIxMjM0NTY3OA==</UPLOAD_DATA>");
}

}  // namespace
