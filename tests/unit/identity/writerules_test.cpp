// The parts of the identity write that need no terminal: the CUP-key rule, the SET element's
// order and empty elements, the read-back comparison and the entries appended to the block.
#include "commands/configinfo.h"
#include "identity/identityverify.h"
#include "identity/identitywrite.h"

#include <gtest/gtest.h>

namespace {

TEST(WriteRules, CupKeyRule)
{
    struct Case {
        const char* serial;
        bool current;
        bool cupKey;
    };
    // A serial starting with 000006 and at least nine characters long turns the key on, while
    // "00000612" with eight does not. The all-digit "12345678901234" turns it off even when it was
    // on. "N123456" and an empty serial keep the current value.
    for (Case c : {Case{"00000612345678", false, true}, Case{"12345678901234", true, false},
                   Case{"000006123", false, true}, Case{"00000612", false, false}, Case{"N123456", true, true},
                   Case{"", true, true}, Case{"", false, false}})
        EXPECT_EQ(CupKeyForSerial(c.serial, c.current), c.cupKey) << c.serial << " " << c.current;
}

TEST(WriteRules, SetElementInItsOrder)
{
    struct S_SET_TERMINAL r;
    r.model = "K9";
    r.custom = "C";
    r.serial = "N1";
    r.pn = "P";
    r.autoMac1 = true;
    r.mac1 = "ignored when allocated";
    r.mac2 = "M2";
    r.btName = "BT";
    r.setCid = true;
    r.downVsim = true;
    r.orderId = "O";
    r.umsCsn = "U";
    r.fid = "f";
    r.barcodeSolution = "3";
    r.payUrl = "url";
    r.barcodeProvider = "L";
    r.barcodeHash = "H";
    r.imei = "490154203237518";
    r.autoBmac = true;
    // The elements come in a fixed order. With automatic allocation, MAC and BMAC are sent empty
    // whatever mac1 holds. setCid sends an empty CID element, and downVsim becomes Y. The UMS key
    // and CUP_KEY elements are always present and empty here.
    EXPECT_EQ(BuildSetContent(r, true),
              "<TERM_TYPE>K9</TERM_TYPE><CUSTOM>C</CUSTOM><SN>N1</SN><PN>P</PN><MAC></MAC><MAC2>M2</MAC2>"
              "<BLUE_NAME>BT</BLUE_NAME><CID></CID><DOWN_VSIM>Y</DOWN_VSIM><ORDER_ID>O</ORDER_ID>"
              "<UMS_CSN>U</UMS_CSN><UMS_KEY_MASTER></UMS_KEY_MASTER><UMS_KEY_APP></UMS_KEY_APP>"
              "<UMS_KEY_AUTH></UMS_KEY_AUTH><CUP_KEY></CUP_KEY><FID>f</FID><BAR_CODE_SOLUTION>3</BAR_CODE_SOLUTION>"
              "<PAY_URL>url</PAY_URL><BARCODE_PROVIDER>L</BARCODE_PROVIDER><BARCODE_HASH>H</BARCODE_HASH>"
              "<IMEI>490154203237518</IMEI><BMAC></BMAC>");
    struct S_SET_TERMINAL cidOnly;
    cidOnly.setCid = true;
    // With the flag false and only setCid set, every other element is left out.
    EXPECT_EQ(BuildSetContent(cidOnly, false), "<CID></CID>");
}

// Builds a block of NUL-terminated KEY=VALUE entries. Each entry, the last one included, carries
// its own terminator.
std::string Block(std::initializer_list<const char*> entries)
{
    std::string block;
    for (const char* entry : entries)
        block += std::string(entry) + '\0';
    return block;
}

TEST(WriteRules, ReadBackComparisonIgnoresCaseAndEmptyExpectations)
{
    struct S_SET_TERMINAL r;
    r.serial = "N1";
    r.mac1 = "A1:B2:C3:D4:E5:F6";
    r.cid = "77";
    r.setCid = true;
    const std::string block = Block({"TYPE=K9", "SN=N1", "MAC=a1:b2:c3:d4:e5:f6", "CID=78"});
    // The MAC matches although the letter case differs. TYPE is not compared because no model was
    // requested. A mismatch lists the expected value first, then the value read back.
    EXPECT_EQ(CompareWrittenIdentity(r, block), "信息校验失败\nCID [77] 不等于 [78]");
    // Without setCid the CID is the card's own and the terminal keeps whatever it had.
    r.setCid = false;
    EXPECT_EQ(CompareWrittenIdentity(r, block), "");
    EXPECT_EQ(CompareWrittenIdentity(r, Block({"SN=N1", "MAC=A1:B2:C3:D4:E5:F6"})), "");
    r.setCid = true;
    r.cid.clear();
    // An empty expected value is not checked. A requested field missing from the block is reported
    // as N/A.
    EXPECT_EQ(CompareWrittenIdentity(r, block), "");
    r.fid = "f1";
    EXPECT_EQ(CompareWrittenIdentity(r, block), "信息校验失败\nFID [f1] 不等于 [N/A]");
}

TEST(WriteRules, AppendedEntriesAndOverflow)
{
    struct S_SET_TERMINAL r;
    r.umsCode = "123456789012";
    r.simId = "S";
    r.batterySn = "B";
    r.cupKey = true;
    r.customerName = "Bank";
    r.boardOnly = true;
    std::string block = Block({"SN=N1"});
    ASSERT_TRUE(AppendIdentityEntries(r, block));
    // The entries follow the existing ones in a fixed order, and flags are written as Y. CUPKey=Y
    // is added only because the block has no CUPKey of its own.
    EXPECT_EQ(block, Block({"SN=N1", "UMSCODE=123456789012", "SIMID=S", "BATTERYSN=B", "CUPKey=Y",
                            "CUSTOMER_CARD=Bank", "BOIS_PARTS=Y"}));
    // A terminal that reports its CUP key keeps its own entry; order and activation URL appear when set.
    r.mesOrderId = "W1";
    r.activationUrl = "https://a";
    block = Block({"CUPKey=N"});
    ASSERT_TRUE(AppendIdentityEntries(r, block));
    EXPECT_EQ(block, Block({"CUPKey=N", "UMSCODE=123456789012", "SIMID=S", "MesOrderId=W1", "BATTERYSN=B",
                            "CUSTOMER_CARD=Bank", "BOIS_PARTS=Y", "BARCODE_ACTIVE_URL=https://a"}));
    // A block whose last entry came without its NUL keeps that entry's value apart.
    r.mesOrderId.clear();
    r.activationUrl.clear();
    block = "SN=N1" + std::string(1, '\0') + "CUPKey=N";
    // A NUL is put after the unterminated "CUPKey=N" before anything is appended, so reading it
    // back still gives just "N".
    ASSERT_TRUE(AppendIdentityEntries(r, block));
    EXPECT_EQ(block, Block({"SN=N1", "CUPKey=N", "UMSCODE=123456789012", "SIMID=S", "BATTERYSN=B",
                            "CUSTOMER_CARD=Bank", "BOIS_PARTS=Y"}));
    EXPECT_EQ(ConfigValue(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), "CUPKey"),
              "N");
    // A block within 10 bytes of the terminal's capacity has no room for the entries, so the
    // append reports failure.
    std::string full(kTerminalInfoCapacity - 10, 'x');
    EXPECT_FALSE(AppendIdentityEntries(r, full));
}

} // namespace
