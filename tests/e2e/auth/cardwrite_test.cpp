// The first-generation card write command against the virtual card through pcscd: the
// continuation command exactly when an answer carries 255 or 256 bytes, the 26-byte prefix
// rule, refused rights, and the use counter of a counted card.
#include "authrig.h"

#include "auth/cardpoll.h"
#include "auth/cardwrite.h"
#include "common/strings.h"
#include "support/pcsc_rig.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using enum StringId;

// Fields whose setting block is long enough (J >= 230) for the card's answer stream to reach
// 256 bytes: 26 prefix bytes plus the 230 block bytes the command carries.
CARD_WRITE_FIELDS LongFields()
{
    CARD_WRITE_FIELDS fields;
    fields.random = {1, 2, 3, 4, 5, 6, 7, 8};
    fields.model = "T7";
    fields.serial = "SN000123456789";
    fields.mac1 = "001122334455";
    fields.custom = std::string(200, 'C');
    return fields;
}

class CardWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
    }
    TempHome home;
    PcscRig rig;
};

TEST_F(CardWriteTest, ContinuationOnlyAfterAnswersOf255Or256Bytes)
{
    struct Case {
        int chunk;                 // data bytes per card answer
        size_t continuations;      // 80 F0 00 k 00 commands expected
    };
    const Case cases[] = {{254, 0}, {255, 1}, {256, 1}, {100, 0}};
    std::vector<uint8_t> block;
    ASSERT_TRUE(BuildCardSettingBlock(LongFields(), block));
    ASSERT_GE(block.size(), 230u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        V1_CARD v1;
        v1.writeChunk = c.chunk;
        VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
        AuthCard card;
        ScriptedOwner owner;
        ASSERT_TRUE(vcard.Insert());
        ASSERT_TRUE(PollUntilCard(card, owner));
        vcard.ClearApdus();

        std::vector<uint8_t> output;
        std::string error;
        ASSERT_TRUE(CardWriteCommand(card, owner, LongFields(), output, 1024, error)) << error;
        const std::vector<std::string> apdus = vcard.Apdus();
        ASSERT_EQ(apdus.size(), 1 + c.continuations);
        EXPECT_EQ(apdus[0].substr(0, 10), "80F00000E6");  // Lc = 230
        if (c.continuations) {
            EXPECT_EQ(apdus[1], "80F0000100");
        }
        // The card's 26-byte prefix followed by the whole block, whatever the card echoed.
        ASSERT_EQ(output.size(), block.size() + 26);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), output.begin() + 26));
        ASSERT_TRUE(RemoveAndSettle(vcard, card, owner));
    }
}

TEST_F(CardWriteTest, RefusalsAndBufferLimitsGiveTheirTexts)
{
    struct Case {
        std::string status;
        size_t capacity;
        const char* text;
    };
    const Case cases[] = {
        {"6986", 1024, LoadStr(S_NO_ACCESS_RIGHTS)},
        {"6A80", 1024, LoadStr(S_CARD_ABNORMAL)},
        {"9000", 100, LoadStr(S_CARD_BUFFER_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        V1_CARD v1;
        v1.writeStatus = c.status;
        VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
        AuthCard card;
        ScriptedOwner owner;
        ASSERT_TRUE(vcard.Insert());
        ASSERT_TRUE(PollUntilCard(card, owner));
        std::vector<uint8_t> output;
        std::string error;
        EXPECT_FALSE(CardWriteCommand(card, owner, LongFields(), output, c.capacity, error));
        EXPECT_EQ(error, c.text);
        ASSERT_TRUE(RemoveAndSettle(vcard, card, owner));
    }
}

TEST_F(CardWriteTest, CountedCardLosesOneUsePerWrite)
{
    V1_CARD v1;
    v1.counted = true;
    v1.remaining = 2;
    VirtualCard vcard(rig.SlotPort(0), V1CardJson(v1));
    AuthCard card;
    ScriptedOwner owner;
    ASSERT_TRUE(vcard.Insert());
    ASSERT_TRUE(PollUntilCard(card, owner));
    CARD_WRITE_FIELDS fields;
    fields.serial = "SN1";
    std::vector<uint8_t> output;
    std::string error;
    ASSERT_TRUE(CardWriteCommand(card, owner, fields, output, 1024, error)) << error;
    ASSERT_TRUE(CardWriteCommand(card, owner, fields, output, 1024, error)) << error;
    EXPECT_EQ(card.info.remaining, 0);
    EXPECT_EQ(owner.usesChanged, 2);

    V1_CARD uncounted;
    VirtualCard other(rig.SlotPort(1), V1CardJson(uncounted));
    ASSERT_TRUE(RemoveAndSettle(vcard, card, owner));
    ASSERT_TRUE(other.Insert());
    AuthCard card2;
    ScriptedOwner owner2;
    ASSERT_TRUE(PollUntilCard(card2, owner2));
    ASSERT_TRUE(CardWriteCommand(card2, owner2, fields, output, 1024, error)) << error;
    EXPECT_EQ(owner2.usesChanged, 0);
}

} // namespace
