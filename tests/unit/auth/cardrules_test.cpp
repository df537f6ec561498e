// The card layer's rules that need no card: rights from both generations, PIN packing, the
// 6C xx command rewrite, TLV parsing, the setting block of the card write command, captions.
#include "auth/authcard.h"
#include "auth/cardapdu.h"
#include "auth/cardcaption.h"
#include "auth/cardinfo.h"
#include "auth/cardread.h"
#include "auth/cardwrite.h"
#include "auth/pcscreader.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

namespace {

using enum StringId;

// Collects the indexes of every right flagged nonzero, scanning 0 to kCardRightCount - 1, so the
// result is always in ascending index order and each expected vector below must be written in that
// order too.
std::vector<int> Granted(const CARD_INFO& info)
{
    std::vector<int> rights;
    for (int i = 0; i < kCardRightCount; ++i) {
        if (info.rights[i])
            rights.push_back(i);
    }
    return rights;
}

// Each right is granted by either bit of a pair: 0x80 or 0x40 alone gives model and custom, and
// 0x01 or 0x02 gives write CID. The low three bits of byte 4 (0x07) grant nothing.
TEST(CardRights, FirstGenerationBitsOfFile0003)
{
    struct Case {
        uint8_t byte4, byte5;
        std::vector<int> rights;
    };
    // The all-ones row only passes if its listed constants are in their numeric order, because
    // Granted returns indexes in ascending order.
    const Case cases[] = {
        {0x00, 0x00, {}},
        {0x80, 0x00, {kRightModel, kRightCustom}},
        {0x40, 0x00, {kRightModel, kRightCustom}},
        {0x20, 0x00, {kRightPedUnlock}},
        {0x10, 0x00, {kRightPasswordClear}},
        {0x08, 0x00, {kRightCapkClear}},
        {0x07, 0x00, {}},
        {0x00, 0x80, {kRightSerialNumber}},
        {0x00, 0x40, {kRightSerialNumber}},
        {0x00, 0x20, {kRightMac}},
        {0x00, 0x10, {kRightMac}},
        {0x00, 0x08, {kRightBluetoothMac}},
        {0x00, 0x04, {kRightBluetoothMac}},
        {0x00, 0x02, {kRightWriteCid}},
        {0x00, 0x01, {kRightWriteCid}},
        {0xFF, 0xFF, {kRightModel, kRightCustom, kRightSerialNumber, kRightMac, kRightBluetoothMac,
                      kRightWriteCid, kRightPasswordClear, kRightCapkClear, kRightPedUnlock}},
    };
    for (const Case& c : cases) {
        // A fresh CARD_INFO for each case, so no case depends on whether the call clears rights it
        // does not grant.
        CARD_INFO info;
        RightsFromFirstGeneration(c.byte4, c.byte5, info);
        // The streamed bytes name the failing case in hex.
        EXPECT_EQ(Granted(info), c.rights) << std::hex << int(c.byte4) << " " << int(c.byte5);
    }
}

// A code counts only with a bar on both sides. In "0005|0009|", 0005 has no leading bar, so only
// 0009 (MAC) is granted. Commas do not separate codes, and a five-digit code such as 00050 matches
// nothing.
TEST(CardRights, SecondGenerationCodesCountOnlyBetweenBars)
{
    struct Case {
        const char* rightsSet;
        std::vector<int> rights;
    };
    // Both long lists grant rights 0, 1, 3, 7, 8, 14, 17, 18 and 26, so different codes can lead
    // to the same right. Rights 2 and 6 come only from the second list.
    const Case cases[] = {
        {"|0005|0009|", {kRightSerialNumber, kRightMac}},
        {"0005,0009", {}},
        {"|0005,0009|", {}},
        {"0005|0009|", {kRightMac}},
        {"|00050|", {}},
        {"|0001|0003|0021|0201|0200|0011|0007|0103|0100|0102|0101|0104|0105|0401|0013|0014|0016|"
         "0018|0019|0023|0024|0025|0026|0027|0028|0107|",
         {0, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
        {"|0002|0004|0006|0022|0010|0012|0008|0106|0015|0017|0029|",
         {0, 1, 2, 3, 6, 7, 8, 14, 17, 18, 26}},
    };
    for (const Case& c : cases) {
        CARD_INFO info;
        RightsFromRightsSet(c.rightsSet, info);
        EXPECT_EQ(Granted(info), c.rights) << c.rightsSet;
    }
}

// Each right is set alone. Writing is allowed for any one of rights 0-9, 14-19, 24 or 26, and
// refused for 10-13, 20-23, 25 and 27.
TEST(CardRights, IdentityWriteButtonFollowsItsPositions)
{
    for (int right = 0; right < kCardRightCount; ++right) {
        CARD_INFO info;
        info.rights[right] = 1;
        const bool expected = right <= 9 || (right >= 14 && right <= 19) || right == 24 || right == 26;
        EXPECT_EQ(IdentityWriteAllowed(info), expected) << right;
    }
    // With no rights at all, the button stays off.
    EXPECT_FALSE(IdentityWriteAllowed(CARD_INFO{}));
}

// The answer is a flat run of tagged elements. CARD_TYPE 0001 selects the maintenance kind and its
// caption string, and RIGHTS_SET uses the same barred codes as above, where 0401 grants only
// kRightAppKeyDownload.
TEST(CardRights, CardInformationAnswerSetsKindTextsAndRights)
{
    CARD_INFO info;
    ASSERT_TRUE(ApplyCardInformation("<CID>12</CID><NAME>Li</NAME><CUSTOM_NAME>Shop</CUSTOM_NAME>"
                                     "<VALID_TIME>2030</VALID_TIME><CARD_APPID>A1</CARD_APPID>"
                                     "<FACTORY_NAME>F</FACTORY_NAME><CARD_FNO>99</CARD_FNO>"
                                     "<RIGHTS_SET>|0401|</RIGHTS_SET><CARD_TYPE>0001</CARD_TYPE>", info));
    EXPECT_EQ(info.kind, kCardV2Maintenance);
    EXPECT_EQ(info.typeText, LoadStr(S_CARD_V2_MAINTENANCE));
    EXPECT_EQ(info.cid, "12");
    EXPECT_EQ(info.name, "Li");
    EXPECT_EQ(info.customerName, "Shop");
    EXPECT_EQ(info.validTime, "2030");
    EXPECT_EQ(info.appId, "A1");
    EXPECT_EQ(info.factoryName, "F");
    EXPECT_EQ(info.cardFno, "99");
    EXPECT_EQ(Granted(info), std::vector<int>{kRightAppKeyDownload});
    // The same info is reused: an answer carrying only CARD_TYPE is still accepted, and 0000
    // switches the kind to production.
    ASSERT_TRUE(ApplyCardInformation("<CARD_TYPE>0000</CARD_TYPE>", info));
    EXPECT_EQ(info.kind, kCardV2Production);
    // An unknown card type such as 0002, or an empty answer, is refused.
    EXPECT_FALSE(ApplyCardInformation("<CARD_TYPE>0002</CARD_TYPE>", info));
    EXPECT_FALSE(ApplyCardInformation("", info));
}

TEST(CardReaderNames, DownloadPageReadersNeedBothMarks)
{
    EXPECT_TRUE(IsPcscDownloadReader("TMC THM36 Reader 00 00"));
    // Both marks may sit anywhere in the name and in either order, but a name with only one of
    // them is rejected.
    EXPECT_TRUE(IsPcscDownloadReader("xTHM36-TMCx"));
    EXPECT_FALSE(IsPcscDownloadReader("TMC Reader"));
    EXPECT_FALSE(IsPcscDownloadReader("THM36 Reader"));
    EXPECT_FALSE(IsPcscDownloadReader("Virtual PCD 00 00"));
}

// A PIN of 1 to 16 decimal digits is written one digit per nibble and padded with F to 8 bytes.
// For example "12345" becomes 12 34 5F FF FF FF FF FF. Empty input, a 17-digit PIN, or any
// non-digit (a letter or a space) is refused.
TEST(CardPin, PackedAsDigitsThenFPadding)
{
    struct Case {
        const char* pin;
        bool ok;
        const char* packed;
    };
    const Case cases[] = {
        {"123456", true, "123456FFFFFFFFFF"},
        {"1", true, "1FFFFFFFFFFFFFFF"},
        {"1234567890123456", true, "1234567890123456"},
        {"12345", true, "12345FFFFFFFFFFF"},
        {"", false, ""},
        {"12345678901234567", false, ""},
        {"12a4", false, ""},
        {"12 4", false, ""},
    };
    for (const Case& c : cases) {
        // packed is left unset and only compared when packing succeeded.
        std::array<uint8_t, 8> packed;
        EXPECT_EQ(PackCardPin(c.pin, packed), c.ok) << c.pin;
        if (c.ok) {
            EXPECT_EQ(BytesToHex(packed.data(), packed.size()), c.packed);
        }
    }
    std::array<uint8_t, 8> packed;
    ASSERT_TRUE(PackCardPin("123456", packed));
    // Verify is 80 13 00 00 with Lc 0B = 11: the tag 7F 05 (2 bytes), the length 08 (1 byte) and
    // the 8 packed bytes.
    EXPECT_EQ(BytesToHex(ApduVerifyPin(packed)), "801300000B7F0508123456FFFFFFFFFF");
    std::array<uint8_t, 8> newPacked;
    ASSERT_TRUE(PackCardPin("9", newPacked));
    // Change uses P1 01 and Lc 0x16 = 22, which is two 11-byte TLVs: the old PIN under 7F05, then
    // the new one under 7F07.
    EXPECT_EQ(BytesToHex(ApduChangePin(packed, newPacked)),
              "80130100167F0508123456FFFFFFFFFF7F07089FFFFFFFFFFFFFFF");
}

// For 63Cx the low nibble is the count left (63C2 gives 2). 6983 counts as zero tries, while any
// other word, including 6300, gives -1 for an unknown count.
TEST(CardPin, TriesFromFailedVerifyStatus)
{
    EXPECT_EQ(PinTriesFromStatus(0x63C2), 2);
    EXPECT_EQ(PinTriesFromStatus(0x63C0), 0);
    EXPECT_EQ(PinTriesFromStatus(0x6983), 0);
    EXPECT_EQ(PinTriesFromStatus(0x6A80), -1);
    EXPECT_EQ(PinTriesFromStatus(0x6300), -1);
}

// CommandWithLe uses the command's length and its Lc byte to tell whether an Le is already
// present: it appends one when the command has none, and otherwise overwrites the last byte.
TEST(CardTransmitRules, SixCCorrectionSetsLe)
{
    struct Case {
        const char* command;
        const char* repeated;
    };
    const Case cases[] = {
        {"00B00000", "00B000000F"},            // 4 bytes: Le added
        {"00B0000000", "00B000000F"},          // 5 bytes: Le replaced
        {"80CA7F0200", "80CA7F020F"},
        {"00A4040002AABB", "00A4040002AABB0F"},  // Lc + 5 bytes: Le appended
        {"00A4040002AABB00", "00A4040002AABB0F"},  // longer: last byte replaced
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> command;
        ASSERT_TRUE(HexToBytes(c.command, command));
        // 0x0F stands for the second status byte of a 6C reply.
        EXPECT_EQ(BytesToHex(CommandWithLe(command, 0x0F)), c.repeated) << c.command;
    }
}

TEST(CardApdus, SecondGenerationTlvAndCommands)
{
    std::vector<uint8_t> value;
    // The parse wants exactly one TLV: a two-byte tag (7F 06 matches kTagPinTries), a one-byte
    // length and that many value bytes.
    EXPECT_TRUE(ParseSingleTlv({0x7F, 0x06, 0x01, 0x03}, kTagPinTries, value));
    EXPECT_EQ(value, std::vector<uint8_t>{0x03});
    // The calls are refused for a different tag, a length running past the end, a trailing extra
    // byte, or a missing length byte.
    EXPECT_FALSE(ParseSingleTlv({0x7F, 0x02, 0x01, 0x03}, kTagPinTries, value));
    EXPECT_FALSE(ParseSingleTlv({0x7F, 0x06, 0x02, 0x03}, kTagPinTries, value));
    EXPECT_FALSE(ParseSingleTlv({0x7F, 0x06, 0x01, 0x03, 0x00}, kTagPinTries, value));
    EXPECT_FALSE(ParseSingleTlv({0x7F, 0x06}, kTagPinTries, value));
    // A zero length is valid and leaves the output empty, so value is cleared, not kept from the
    // earlier call.
    EXPECT_TRUE(ParseSingleTlv({0x7F, 0x02, 0x00}, kTagCardSn, value));
    EXPECT_TRUE(value.empty());

    // A select by name is 00 A4 04 00, then Lc equal to the name's byte count (0B = 11, 0E = 14),
    // then the name.
    EXPECT_EQ(BytesToHex(ApduSelectFirstGeneration()), "00A404000B" + BytesToHex(
        reinterpret_cast<const uint8_t*>("ZEENNA-EGOE"), 11));
    EXPECT_EQ(BytesToHex(ApduSelectSecondGeneration()), "00A404000E" + BytesToHex(
        reinterpret_cast<const uint8_t*>("UXUTBD-CF-ZNHW"), 14));
    // A select by file id uses P1 00 and Lc 02, followed by the two-byte id.
    EXPECT_EQ(BytesToHex(ApduSelectFile(0x0003)), "00A40000020003");
    // The tag fills P1/P2 and Le 00 asks for all the data, so kTagHolderName is 7F03.
    EXPECT_EQ(BytesToHex(ApduGetData(kTagHolderName)), "80CA7F0300");
    // The argument lands in P2, with Le 00.
    EXPECT_EQ(BytesToHex(ApduCardWriteContinue(2)), "80F0000200");
    const uint8_t rand8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Lc 0x11 = 17: two 8-byte randoms, then the one-byte flag.
    EXPECT_EQ(BytesToHex(ApduOnlineAnswer(rand8, rand8, 0x01)),
              "008300001101020304050607080102030405060708" "01");
    uint8_t digest[32] = {};
    // The authenticate request is a 5-byte header followed by the 32-byte digest, with no Le.
    EXPECT_EQ(ApduAuthenticateRequest(digest).size(), 5u + 32u);
    // Lc 0x30 = 48: the 32-byte digest plus two 8-byte randoms.
    EXPECT_EQ(BytesToHex(ApduVerifyServerAnswer(digest, rand8, rand8)).substr(0, 10), "0012000030");
}

// The block is the SHA-1 of the data, then the data length as two big-endian bytes, then the data.
// The data is the 8 random bytes, then model, serial, mac1 and bmac, each behind a one-byte
// length, then setCid as one byte, then custom and mac2 with length bytes. Here that is 8 + 2 + 3
// + 3 + 1 + 1 + 4 + 2 = 24 = 0x0018. An empty bmac is the lone byte 00.
TEST(CardWriteBlock, SettingDataInItsOrderWithDigestAndLength)
{
    CARD_WRITE_FIELDS fields;
    fields.random = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    fields.model = "M";
    fields.serial = "SN";
    fields.mac1 = "AB";
    fields.bmac = "";
    fields.setCid = 1;
    fields.custom = "CUS";
    fields.mac2 = "Z";
    std::vector<uint8_t> block;
    ASSERT_TRUE(BuildCardSettingBlock(fields, block));
    const std::string data = "A0A1A2A3A4A5A6A7" "014D" "02534E" "024142" "00" "01" "03435553" "015A";
    std::vector<uint8_t> dataBytes;
    ASSERT_TRUE(HexToBytes(data, dataBytes));
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(dataBytes.data(), dataBytes.size(), digest);
    EXPECT_EQ(BytesToHex(block), BytesToHex(digest, sizeof(digest)) + "0018" + data);

    // A 256-byte field cannot fit its one-byte length, so the whole block is refused.
    fields.custom = std::string(256, 'x');
    EXPECT_FALSE(BuildCardSettingBlock(fields, block));
}

TEST(CardCaptions, WindowCaptionFromCardOrFromTheServersCardElement)
{
    AuthCard card;
    // A card not in use shows the card format with an empty number and the bare group caption.
    EXPECT_EQ(CardWindowCaption(card), StrPrintf(LoadStr(S_CARD_CAPTION_CARD_FMT), ""));
    EXPECT_EQ(CardGroupCaption(card), LoadStr(S_CARD_INFO));

    card.inUse = true;
    card.info.cardSn = "C1";
    card.info.factoryName = "F";
    card.info.cardFno = "N";
    card.info.typeText = LoadStr(S_CARD_V2_PRODUCTION);
    // The parts are joined with ", ", and the group caption gets the card's type text appended.
    EXPECT_EQ(CardWindowCaption(card), StrPrintf(LoadStr(S_CARD_CAPTION_CARD_FMT), "C1") + ", " +
                                           StrPrintf(LoadStr(S_CARD_CAPTION_FACTORY_FMT), "F") + ", " +
                                           StrPrintf(LoadStr(S_CARD_CAPTION_FNO_FMT), "N"));
    EXPECT_EQ(CardGroupCaption(card), std::string(LoadStr(S_CARD_INFO)) + LoadStr(S_CARD_V2_PRODUCTION));

    // Once the server's card element is set, its SN replaces the card's own, and the material,
    // order and remark format takes the place of the factory and number parts.
    card.answerCard = "<SN>C2</SN><MATERIAL_ID>M</MATERIAL_ID><ORDER_ID>O</ORDER_ID><CARD_REMARK>1/2</CARD_REMARK>";
    EXPECT_EQ(CardWindowCaption(card), StrPrintf(LoadStr(S_CARD_CAPTION_CARD_FMT), "C2") + ", " +
                                           StrPrintf(LoadStr(S_CARD_CAPTION_ORDER_FMT), "M", "O", "1/2"));
    card.powerOnFailed = true;
    // A failed power-on adds its message to the group caption.
    EXPECT_NE(CardGroupCaption(card).find(LoadStr(S_CARD_POWER_ON_FAILED)), std::string::npos);
}

} // namespace
