// Reading authorisation cards through the real pcscd with the vpcd reader driver and the
// project's virtual card: both generations, the PIN loop, status words 61 xx / 6C xx, and the
// faults a station meets (pulled card, mute card, unusable ATR, vanished reader).
#include "authrig.h"

#include "auth/cardcaption.h"
#include "auth/cardpoll.h"
#include "common/settings.h"
#include "common/strings.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using enum StringId;

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    // Exact whole-line match against the recorded APDU log.
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        // rfind starting at position 0 can only match at the start, so this counts lines beginning
        // with prefix.
        return l.rfind(prefix, 0) == 0;
    }));
}

class CardReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips when pcscd with the virtual reader cannot run. Otherwise it requires the servers
        // and writes their addresses into the settings.
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        servers.Configure();
    }

    // Inserts a card and polls until it is in use (or the time runs out).
    bool InsertAndRead(VirtualCard& vcard, AuthCard& card, ScriptedOwner& owner)
    {
        // Short-circuits, so no polling happens if the insertion fails.
        return vcard.Insert() && PollUntilCard(card, owner);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
};

TEST_F(CardReadTest, FirstGenerationCardsReadAsStoredAndRemovalIsSeenAtTheNextPoll)
{
    struct Case {
        bool online;
        bool counted;
        uint32_t remaining;
        const char* typeText;
    };
    // The third case uses a count wider than 16 bits (0x12345) to check that all of file 0003's
    // count bytes are carried over.
    const Case cases[] = {
        {false, false, 0, LoadStr(S_CARD_OFFLINE)},
        {true, true, 7, LoadStr(S_CARD_ONLINE)},
        {false, true, 0x12345, LoadStr(S_CARD_OFFLINE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeText);
        V1_CARD v1;
        v1.online = c.online;
        v1.counted = c.counted;
        v1.remaining = c.remaining;
        v1.rights4 = 0x98;  // bit 7: model and custom; bit 4: password clear; bit 3: CAPK
        v1.rights5 = 0x24;  // bit 5: MAC; bit 2: Bluetooth MAC
        v1.serial = "A1B2C3D4";
        // 65535 is the largest value the two CID bytes hold. It must be read as "65535", while
        // DisplayedCid shows nothing for a first-generation card.
        v1.cid = 65535;
        VirtualCard vcard(rig.SlotPort(1), V1CardJson(v1));
        AuthCard card;
        ScriptedOwner owner;
        ASSERT_TRUE(InsertAndRead(vcard, card, owner));
        EXPECT_EQ(card.info.kind, kCardFirstGeneration);
        EXPECT_EQ(card.info.cardSn, "A1B2C3D4");
        EXPECT_EQ(card.info.typeText, c.typeText);
        EXPECT_EQ(card.info.customerName, "ACME Pay");
        EXPECT_EQ(card.info.cid, "65535");
        EXPECT_EQ(DisplayedCid(card.info), "");
        EXPECT_EQ(card.info.counted, c.counted ? 1 : 0);
        EXPECT_EQ(card.info.remaining, static_cast<int32_t>(c.remaining));
        std::array<uint8_t, kCardRightCount> expected{};
        for (int right : {kRightModel, kRightCustom, kRightPasswordClear, kRightCapkClear, kRightMac,
                          kRightBluetoothMac})
            expected[right] = 1;
        EXPECT_EQ(card.info.rights, expected);
        EXPECT_EQ(std::string(card.reader.name), rig.SlotReader(1));
        EXPECT_NE(CardWindowCaption(card).find("A1B2C3D4"), std::string::npos);
        // A first-generation card is read without any PIN prompt.
        EXPECT_TRUE(owner.pinPromptTries.empty());

        // While in use the card is not read again.
        vcard.ClearApdus();
        EXPECT_FALSE(CardPoll(card, owner, false));
        EXPECT_EQ(CountPrefix(vcard.Apdus(), "00A4"), 0u);

        ASSERT_TRUE(vcard.Remove());
        // The poll that notices the removal returns true. Afterwards the card info is reset to no
        // kind, an empty serial and all rights zero.
        EXPECT_TRUE(WaitFor([&] { return CardPoll(card, owner, false) && !card.inUse; }, 3000));
        EXPECT_EQ(card.info.kind, kCardNone);
        EXPECT_EQ(card.info.cardSn, "");
        EXPECT_EQ(card.info.rights, (std::array<uint8_t, kCardRightCount>{}));
    }
}

TEST_F(CardReadTest, AnswersAnnouncedWith61OrCorrectedWith6CAreFetched)
{
    // With 61 xx the card announces xx bytes to collect with GET RESPONSE. With 6C xx it asks for
    // the command again with Le set to xx.
    for (const char* mode : {"61", "6C"}) {
        SCOPED_TRACE(mode);
        V1_CARD v1;
        v1.serial = "0000BEEF";
        VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1, std::string("{\"status_mode\":\"") + mode + "\"}"));
        AuthCard card;
        ScriptedOwner owner;
        ASSERT_TRUE(InsertAndRead(vcard, card, owner));
        EXPECT_EQ(card.info.cardSn, "0000BEEF");
        const std::vector<std::string> apdus = vcard.Apdus();
        if (std::string(mode) == "61") {
            // Each read binary answered 61 xx is followed by GET RESPONSE with that length.
            EXPECT_TRUE(Contains(apdus, "00C000000F"));
            // 0F, D6 and 06 are 15, 214 and 6, the sizes V1CardJson gives files 0001, 0002 and
            // 0003.
            EXPECT_TRUE(Contains(apdus, "00C00000D6"));
            EXPECT_TRUE(Contains(apdus, "00C0000006"));
        } else {
            // Each read binary is repeated with the length the card asked for as Le.
            EXPECT_TRUE(Contains(apdus, "00B000000F"));
            EXPECT_TRUE(Contains(apdus, "00B00000D6"));
            EXPECT_TRUE(Contains(apdus, "00B0000006"));
        }
        // Settling the removal lets the next iteration insert a fresh card into the same slot.
        ASSERT_TRUE(RemoveAndSettle(vcard, card, owner));
    }
}

TEST_F(CardReadTest, SecondGenerationPinLoopWrongPinThenRightSixDigitPin)
{
    // Rights codes 0001, 0005, 0009 and 0100 map to the model, serial-number, MAC and
    // password-clear rights listed in the expected array below. CARD_TYPE 0000 gives the
    // production kind.
    servers.Scenario(R"("card":{"CID":"4660","NAME":"Zhang San","CUSTOM_NAME":"Shop One",
        "VALID_TIME":"20301231","CARD_APPID":"APP9","FACTORY_NAME":"Plant A","CARD_FNO":"48201234",
        "RIGHTS_SET":"|0001|0005|0009|0100|","CARD_TYPE":"0000"})");
    V2_CARD v2;
    v2.pin = "123456";  // stored on the card as 12 34 56 FF FF FF FF FF
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(v2));
    AuthCard card;
    ScriptedOwner owner;
    // The first scripted PIN is wrong and the second is right.
    owner.pins = {std::string("654321"), std::string("123456")};
    ASSERT_TRUE(InsertAndRead(vcard, card, owner));

    // The prompts show 3 tries, then 2 after the wrong PIN. The correct PIN restores the count to
    // 3, as pinTries shows.
    EXPECT_EQ(owner.pinPromptTries, (std::vector<int>{3, 2}));
    EXPECT_EQ(owner.errors, (std::vector<std::string>{LoadStr(S_CARD_PIN_WRONG)}));
    EXPECT_EQ(card.pinTries, 3);
    EXPECT_EQ(card.info.kind, kCardV2Production);
    EXPECT_EQ(card.info.typeText, LoadStr(S_CARD_V2_PRODUCTION));
    EXPECT_EQ(card.info.cardSn, "V2CARD0001");
    EXPECT_EQ(card.info.customerName, "[Zhang San] Shop One");
    EXPECT_EQ(card.info.validTime, "20301231");
    EXPECT_EQ(card.info.appId, "APP9");
    EXPECT_EQ(card.info.cid, "4660");
    const std::string caption = CardWindowCaption(card);
    EXPECT_NE(caption.find("Plant A"), std::string::npos);
    EXPECT_NE(caption.find("48201234"), std::string::npos);
    std::array<uint8_t, kCardRightCount> expected{};
    for (int right : {kRightModel, kRightSerialNumber, kRightMac, kRightPasswordClear})
        expected[right] = 1;
    EXPECT_EQ(card.info.rights, expected);

    // The PIN travels only inside the verify command, whose data the card log withholds.
    const std::vector<std::string> apdus = vcard.Apdus();
    // Lines starting 801300000B are the verify commands, one per prompt, so two are expected.
    EXPECT_EQ(CountPrefix(apdus, "801300000B"), 2u);
    for (const std::string& line : apdus)
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    // The card information request carries the serial number only.
    const std::vector<std::string> log = servers.Log();
    // Only the accepted PIN leads to a server request. Exactly one connection is logged: command
    // 0004 with the serial, an empty name and the authentication passed.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"command\": \"0004\""), std::string::npos);
    EXPECT_NE(log[0].find("\"sn\": \"V2CARD0001\""), std::string::npos);
    EXPECT_NE(log[0].find("\"name\": \"\""), std::string::npos);
    EXPECT_NE(log[0].find("\"auth_ok\": true"), std::string::npos);
}

TEST_F(CardReadTest, CancelledPinLeavesTheCardUnusedUntilItIsInsertedAgain)
{
    servers.Scenario(R"("card":{"RIGHTS_SET":"|0005|","CARD_TYPE":"0000"})");
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    AuthCard card;
    ScriptedOwner owner;
    // nullopt answers the only prompt with Cancel.
    owner.pins = {std::nullopt};
    ASSERT_TRUE(vcard.Insert());
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return !owner.pinPromptTries.empty(); }, 5000));
    EXPECT_FALSE(card.inUse);
    EXPECT_EQ(owner.errors, (std::vector<std::string>{LoadStr(S_CARD_PIN_CANCELLED)}));
    // Further polls of the same inserted card must not prompt again; only a removal re-arms the
    // prompt.
    for (int i = 0; i < 5; ++i)
        CardPoll(card, owner, false);
    EXPECT_EQ(owner.pinPromptTries.size(), 1u);

    ASSERT_TRUE(vcard.Remove());
    // These polls let the card layer see the removal, so the reinserted card is read afresh with a
    // second prompt.
    for (int i = 0; i < 3; ++i)
        CardPoll(card, owner, false);
    owner.pins = {std::string("123456")};
    ASSERT_TRUE(InsertAndRead(vcard, card, owner));
    EXPECT_EQ(owner.pinPromptTries.size(), 2u);
    EXPECT_EQ(card.info.rights[kRightSerialNumber], 1);
}

TEST_F(CardReadTest, WrongPinsDownToZeroTriesBlockTheCard)
{
    V2_CARD v2;
    // With two tries, both scripted PINs are wrong. The second leaves zero tries, which adds the
    // blocked message after the second wrong-PIN error.
    v2.tries = 2;
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(v2));
    AuthCard card;
    ScriptedOwner owner;
    owner.pins = {std::string("1"), std::string("22")};
    ASSERT_TRUE(vcard.Insert());
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return owner.pinPromptTries.size() == 2; }, 5000));
    EXPECT_EQ(owner.pinPromptTries, (std::vector<int>{2, 1}));
    EXPECT_EQ(owner.errors, (std::vector<std::string>{LoadStr(S_CARD_PIN_WRONG), LoadStr(S_CARD_PIN_WRONG),
                                                      LoadStr(S_CARD_PIN_BLOCKED)}));
    EXPECT_FALSE(card.inUse);
    // A blocked card never reaches the server.
    EXPECT_TRUE(servers.Log().empty());

    // Taken out and put back, a blocked card says so at once, without a PIN prompt.
    ASSERT_TRUE(vcard.Remove());
    for (int i = 0; i < 3; ++i)
        CardPoll(card, owner, false);
    ASSERT_TRUE(vcard.Insert());
    // The fourth error is the blocked message shown at reinsertion, and no third prompt is made.
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return owner.errors.size() == 4; }, 5000));
    EXPECT_EQ(owner.errors.back(), LoadStr(S_CARD_PIN_BLOCKED));
    EXPECT_EQ(owner.pinPromptTries.size(), 2u);
}

TEST_F(CardReadTest, RightsComeFromCodesEnclosedInBarsAndCardTypeSetsTheKind)
{
    struct Case {
        const char* rightsSet;
        const char* cardType;
        bool granted;
        int kind;
    };
    // Only codes enclosed in bars count, so comma-separated codes grant nothing, with or without
    // outer bars. CARD_TYPE 0000 gives production and 0001 gives maintenance, whether or not
    // rights were granted.
    const Case cases[] = {
        {"|0005|0009|", "0000", true, kCardV2Production},
        {"0005,0009", "0001", false, kCardV2Maintenance},
        {"|0005,0009|", "0000", false, kCardV2Production},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rightsSet);
        servers.Scenario(std::string(R"("card":{"NAME":"Li","CUSTOM_NAME":"Shop","RIGHTS_SET":")") +
                         c.rightsSet + R"(","CARD_TYPE":")" + c.cardType + "\"}");
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        AuthCard card;
        ScriptedOwner owner;
        owner.pins = {std::string("123456")};
        // On failure the message dumps the errors, prompts, server log, APDUs and daemon log.
        ASSERT_TRUE(InsertAndRead(vcard, card, owner))
            << testing::PrintToString(owner.errors) << testing::PrintToString(owner.pinPromptTries)
            << testing::PrintToString(servers.Log()) << testing::PrintToString(vcard.Apdus()) << rig.DaemonLog();
        EXPECT_EQ(card.info.kind, c.kind);
        EXPECT_EQ(card.info.rights[kRightSerialNumber], c.granted ? 1 : 0);
        EXPECT_EQ(card.info.rights[kRightMac], c.granted ? 1 : 0);
        // In these cases identity writes are allowed exactly when the serial-number and MAC rights
        // are granted.
        EXPECT_EQ(IdentityWriteAllowed(card.info), c.granted);
        ASSERT_TRUE(RemoveAndSettle(vcard, card, owner));
    }
}

TEST_F(CardReadTest, UnknownCardTypeOrServerFailureFailsTheReadWithItsText)
{
    // Type 0002 is neither production nor maintenance, so the read fails after the server has
    // answered. The wait ends once that request is logged.
    servers.Scenario(R"("card":{"RIGHTS_SET":"|0005|","CARD_TYPE":"0002"})");
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    AuthCard card;
    ScriptedOwner owner;
    owner.pins = {std::string("123456")};
    ASSERT_TRUE(vcard.Insert());
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return !servers.Log().empty(); }, 5000));
    EXPECT_FALSE(card.inUse);
    EXPECT_EQ(card.info.kind, kCardNone);

    // The next answer carries error code 14. The error shown is S_ONLINE_ERROR, "[14], ",
    // S_ONLINE_ERROR_INFO, a space and the resp_msg_cn text, not resp_msg_en.
    servers.Scenario(R"("resp_code":"14","resp_msg_cn":"卡片已注销","resp_msg_en":"card revoked")");
    ASSERT_TRUE(vcard.Remove());
    CardPoll(card, owner, false);
    owner.pins = {std::string("123456")};
    ASSERT_TRUE(vcard.Insert());
    // A second log entry means the reinserted card's request was handled.
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return servers.Log().size() == 2; }, 5000));
    EXPECT_FALSE(card.inUse);
    ASSERT_FALSE(owner.errors.empty());
    EXPECT_EQ(owner.errors.back(), std::string(LoadStr(S_ONLINE_ERROR)) + "[14], " +
                                       LoadStr(S_ONLINE_ERROR_INFO) + " 卡片已注销");
}

// A second-generation card whose server could not be reached is not refused for good: the
// operator is told to re-insert it, and the poll reads it again by itself once the server
// accepts connections. Re-inserting reads it at once.
TEST_F(CardReadTest, CardFailedForAnUnreachableServerIsReadAgainWhenTheServerIsBack)
{
    servers.Scenario(R"("card":{"RIGHTS_SET":"|0005|","CARD_TYPE":"0000"})");
    // Replaces the port Configure wrote in SetUp, so the connection fails before anything is
    // logged.
    WriteSettingInt("Online2 Auth", "Port", 1);  // nothing listens there
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    AuthCard card;
    ScriptedOwner owner;
    // One PIN each for the first insertion, the reinsertion and the read after the server returns.
    owner.pins = {std::string("123456"), std::string("123456"), std::string("123456")};
    ASSERT_TRUE(vcard.Insert());
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return !owner.errors.empty(); }, 5000));
    EXPECT_FALSE(card.inUse);
    EXPECT_EQ(owner.errors.back(),
              std::string(LoadStr(S_ONLINE_CONNECT_FAILED)) + "\n" + LoadStr(S_CARD_SERVER_WAIT));
    EXPECT_EQ(owner.pinPromptTries.size(), 1u);

    // While the server stays away (beyond a probe of it) the card is left alone.
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
    while (std::chrono::steady_clock::now() < waitUntil) {
        CardPoll(card, owner, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(owner.pinPromptTries.size(), 1u);
    EXPECT_EQ(owner.errors.size(), 1u);

    // Re-inserted, it is read at once (and fails the same way while the server is away).
    ASSERT_TRUE(vcard.Remove());
    for (int i = 0; i < 3; ++i)
        CardPoll(card, owner, false);
    ASSERT_TRUE(vcard.Insert());
    ASSERT_TRUE(WaitFor([&] { CardPoll(card, owner, false); return owner.errors.size() == 2; }, 5000));
    EXPECT_EQ(owner.pinPromptTries.size(), 2u);

    // The server is back: a later poll reads the card that stayed in the reader.
    servers.Configure();
    ASSERT_TRUE(PollUntilCard(card, owner, 8000)) << testing::PrintToString(owner.errors);
    EXPECT_EQ(owner.pinPromptTries.size(), 3u);
    EXPECT_EQ(card.info.kind, kCardV2Production);
    EXPECT_EQ(card.info.rights[kRightSerialNumber], 1);
    // Only this last read reached the server, so the log holds a single connection.
    EXPECT_EQ(servers.Log().size(), 1u);
}

TEST_F(CardReadTest, FaultyCardsFailTheReadAndTheNextGoodCardIsRead)
{
    struct Case {
        const char* what;
        std::string json;
        bool powerOnFails;
    };
    // pull_on_ins takes the card out when a command with that instruction byte arrives; B0 is READ
    // BINARY, so the card goes away mid-read.
    const Case cases[] = {
        {"mute", V1CardJson(V1_CARD{}, R"({"mute":true})"), false},
        {"pulled during the read", V1CardJson(V1_CARD{}, R"({"pull_on_ins":"B0"})"), false},
        // T=14 only: neither T=0 nor T=1 is offered.
        {"no T=0 or T=1 in the ATR", V1CardJson(V1_CARD{}, "{}", "3B800E8E"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AuthCard card;
        ScriptedOwner owner;
        {
            VirtualCard faulty(rig.SlotPort(0), c.json);
            ASSERT_TRUE(faulty.Insert());
            // Polls while the card sits there: none may hang or take the card. A card whose ATR
            // offers no usable protocol shows "上电失败" once pcscd has seen it.
            auto slowest = std::chrono::steady_clock::duration::zero();
            // Each poll is timed, and none may leave the card in use. Only the ATR case is
            // expected to set powerOnFailed within 3 s.
            const bool powerOnFailSeen = WaitFor([&] {
                const auto start = std::chrono::steady_clock::now();
                CardPoll(card, owner, false);
                slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
                EXPECT_FALSE(card.inUse);
                return card.powerOnFailed;
            }, 3000);
            EXPECT_EQ(powerOnFailSeen, c.powerOnFails);
            EXPECT_LT(slowest, std::chrono::seconds(3));
            if (c.powerOnFails) {
                EXPECT_NE(CardGroupCaption(card).find(LoadStr(S_CARD_POWER_ON_FAILED)), std::string::npos);
            }
            faulty.Remove();
        }
        V1_CARD good;
        good.serial = "600DCA4D";
        VirtualCard vcard(rig.SlotPort(0), V1CardJson(good));
        // The same card and owner objects read the good card, and that read must clear
        // powerOnFailed.
        ASSERT_TRUE(InsertAndRead(vcard, card, owner));
        EXPECT_EQ(card.info.cardSn, "600DCA4D");
        EXPECT_FALSE(card.powerOnFailed);
        ASSERT_TRUE(RemoveAndSettle(vcard, card, owner));
    }
}

TEST_F(CardReadTest, CardPulledDuringAnExchangeIsForgottenAtTheNextPoll)
{
    V1_CARD v1;
    v1.online = true;
    // Instruction 81 is never sent during the read itself, so the card is pulled only by the
    // test's own transmit below.
    VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1, R"({"pull_on_ins":"81"})"));
    AuthCard card;
    ScriptedOwner owner;
    ASSERT_TRUE(InsertAndRead(vcard, card, owner));
    CARD_ANSWER answer;
    EXPECT_NE(CardTransmit(card.reader, {0x00, 0x81, 0x00, 0x00, 0x00}, answer), SCARD_S_SUCCESS);
    // After the failed exchange, the next poll returns true and forgets the card.
    EXPECT_TRUE(WaitFor([&] { return CardPoll(card, owner, false) && !card.inUse; }, 3000));
    EXPECT_EQ(card.info.kind, kCardNone);
}

TEST(CardReaders, DownloadPageReaderNeverCarriesTheAuthorisationCard)
{
    TempHome home;
    // The rig is started with a reader name the card layer treats as a download-page reader. A
    // card there must get no APDU and never come into use, and both reader names go to
    // PcscDownloadReaders.
    PcscRig rig("TMC THM36 Reader");
    if (!rig.Ok())
        GTEST_SKIP() << rig.SkipReason();
    VirtualCard inDownloadReader(rig.SlotPort(0), V1CardJson(V1_CARD{}));
    ASSERT_TRUE(inDownloadReader.Insert());
    AuthCard card;
    ScriptedOwner owner;
    EXPECT_FALSE(PollUntilCard(card, owner, 2500));
    EXPECT_TRUE(inDownloadReader.Apdus().empty());
    EXPECT_EQ(owner.downloadReaders, (std::vector<std::string>{rig.SlotReader(0), rig.SlotReader(1)}));
}

TEST(CardReaders, ReaderThatDisappearsDropsTheCard)
{
    TempHome home;
    AuthCard card;
    ScriptedOwner owner;
    {
        // The rig lives only in this block. Leaving it stops pcscd and its readers while card
        // still refers to the old reader.
        PcscRig rig;
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        VirtualCard vcard(rig.SlotPort(0), V1CardJson(V1_CARD{}));
        ASSERT_TRUE(vcard.Insert());
        ASSERT_TRUE(PollUntilCard(card, owner));
    }
    // pcscd and its readers are gone.
    const auto start = std::chrono::steady_clock::now();
    // The first poll after the daemon is gone must report the change within 3 s and clear the
    // card. The next poll has nothing left to report.
    EXPECT_TRUE(CardPoll(card, owner, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(card.inUse);
    EXPECT_EQ(card.info.kind, kCardNone);
    EXPECT_FALSE(CardPoll(card, owner, false));
}

} // namespace
namespace {

// A job stops the poll; meanwhile the operator swaps the card. The next poll drops the old card
// and reads the new one.
TEST_F(CardReadTest, CardSwappedWhileThePollWasStoppedIsReadAfresh)
{
    // Code 0104 grants the system-format right. The replacement must not keep the first card's
    // password-clear right.
    servers.Scenario(R"("card":{"RIGHTS_SET":"|0104|","CARD_TYPE":"0000"})");
    AuthCard card;
    ScriptedOwner owner;
    V1_CARD first;
    first.serial = "0000000A";
    first.rights4 = 0x10;
    auto old = std::make_unique<VirtualCard>(rig.SlotPort(0), V1CardJson(first));
    ASSERT_TRUE(old->Insert());
    ASSERT_TRUE(PollUntilCard(card, owner));
    ASSERT_EQ(card.info.rights[kRightPasswordClear], 1);
    ASSERT_TRUE(old->Remove());
    // Destroying the virtual card right after Remove, with no poll in between, leaves the card
    // layer still holding the first card when the replacement arrives.
    old.reset();  // the poll stays stopped: no poll sees the card go

    VirtualCard replacement(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    owner.pins = {std::string("123456")};
    ASSERT_TRUE(replacement.Insert());
    // The 8 s wait covers dropping the old card, the PIN prompt and the server request.
    EXPECT_TRUE(WaitFor([&] {
        CardPoll(card, owner, false);
        return card.inUse && card.info.kind == kCardV2Production;
    }, 8000));
    EXPECT_EQ(card.info.cardSn, "V2CARD0001");
    EXPECT_EQ(card.info.rights[kRightPasswordClear], 0);
    EXPECT_EQ(card.info.rights[kRightSystemFormat], 1);
}

} // namespace
