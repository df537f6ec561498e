// MAC canonical form, IMEI check digit and the automatic Bluetooth MAC and IMEI numbering.
#include "identity/identityrules.h"

#include <gtest/gtest.h>

namespace {

// Each case gives the input, whether it is accepted and the colon form it yields. Twelve hex
// digits, bare or already in colon form, are accepted after outer blanks are trimmed, and their
// letter case is kept. Dashes, a misplaced colon, 11 or 13 digits, a non-hex letter and empty text
// are all rejected.
TEST(IdentityRules, NormalizeMac)
{
    struct Case {
        const char* text;
        bool valid;
        const char* mac;
    };
    const Case cases[] = {
        {"A1B2C3D4E5F6", true, "A1:B2:C3:D4:E5:F6"},
        {" A1B2C3D4E5F6 ", true, "A1:B2:C3:D4:E5:F6"},
        {"a1b2c3d4e5f6", true, "a1:b2:c3:d4:e5:f6"},
        {"A1:B2:C3:D4:E5:F6", true, "A1:B2:C3:D4:E5:F6"},
        {"A1-B2-C3-D4-E5-F6", false, ""},
        {"A1:B2:C3:D4:E5F6:", false, ""},
        {"A1B2C3D4E5F", false, ""},
        {"A1B2C3D4E5F6A", false, ""},
        {"G1B2C3D4E5F6", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // Seeded with a sentinel so the second check proves that a rejected input leaves the
        // output string as it was, while an accepted one overwrites it.
        std::string mac = "untouched";
        EXPECT_EQ(NormalizeMac(c.text, mac), c.valid) << c.text;
        EXPECT_EQ(mac, c.valid ? c.mac : "untouched") << c.text;
    }
}

// The expected digits follow the Luhn rule over the 14-digit body. For 49015420323751, doubling
// every second digit gives 9+2+8+0+4+5+2=30, the other digits give 22, and the total of 52 needs 8
// to reach 60. A body that is not 14 digits yields '\0'.
TEST(IdentityRules, ImeiCheckDigitAndValidity)
{
    EXPECT_EQ(ImeiCheckDigit("49015420323751"), '8');
    EXPECT_EQ(ImeiCheckDigit("35209900176148"), '1');
    EXPECT_EQ(ImeiCheckDigit("00000000000000"), '0');
    EXPECT_EQ(ImeiCheckDigit("4901542032375"), '\0');
    EXPECT_TRUE(ImeiIsValid("490154203237518"));
    EXPECT_TRUE(ImeiIsValid("352099001761481"));
    EXPECT_FALSE(ImeiIsValid("490154203237519"));   // wrong check digit
    EXPECT_FALSE(ImeiIsValid("49015420323751"));    // 14 digits
    EXPECT_FALSE(ImeiIsValid("4901542032375180"));  // 16 digits
    EXPECT_FALSE(ImeiIsValid("49015420323751A"));
}

// The next IMEI adds one to the 14-digit body and appends a fresh check digit, so 49015420323751
// becomes 49015420323752 with check digit 6. The limit is inclusive, an empty limit means none,
// and a body of all nines cannot carry. A short or non-digit input yields an empty result.
TEST(IdentityRules, NextImei)
{
    struct Case {
        const char* current;
        const char* limit;
        const char* next;
    };
    const Case cases[] = {
        {"490154203237518", "", "490154203237526"},
        {"000000000000000", "", "000000000000018"},
        {"490154203237518", "490154203237526", "490154203237526"},   // the limit itself is reached
        {"490154203237526", "490154203237526", ""},                  // one past the limit
        {"999999999999994", "", ""},                                 // no 15th digit to carry into
        {"49015420323", "", ""},
        {"4901542032375X8", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextImei(c.current, c.limit), c.next) << c.current << " limit " << c.limit;
}

// Only the last six hex digits, the device part, are incremented, and the first six stay fixed.
// The colon style of the input is kept and letters come out upper-case. A limit is applied only
// when it has 12 characters and a non-zero device part. A usable limit with another first half
// gives no next value.
TEST(IdentityRules, NextBluetoothMac)
{
    struct Case {
        const char* current;
        const char* limit;
        const char* next;
    };
    const Case cases[] = {
        {"00112200000F", "", "001122000010"},
        {"00:11:22:00:00:0F", "", "00:11:22:00:00:10"},
        {"0011220000ff", "", "001122000100"},                 // upper-cased
        {"001122FFFFFF", "", ""},                             // device part cannot grow
        {"00112200000F", "001122000010", "001122000010"},     // the limit is the last one
        {"001122000010", "001122000010", ""},
        {"00112200000F", "001123000010", ""},                 // another OUI than the limit's
        {"00112200000F", "001123000000", "001122000010"},     // zero device part: no limit
        {"00112200000F", "0011220000", "001122000010"},       // not 12 characters: no limit
        {"00112200000", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextBluetoothMac(c.current, c.limit), c.next) << c.current << " limit " << c.limit;
}

} // namespace
