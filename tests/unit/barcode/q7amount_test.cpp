// Trade amounts of the Q7 page: yuan to fen, and the key filter of the amount box.
#include "barcode/q7amount.h"

#include <gtest/gtest.h>

namespace {

struct FenCase {
    const char* yuan;
    const char* fen;
};

TEST(Q7YuanToFen, ConvertsTable)
{
    const FenCase cases[] = {
        {"12.5", "1250"}, {"12", "1200"}, {"12.", "1200"}, {"0.00", "0"}, {"0.5", "050"},
        {"12.345", "12345"}, {"0", "0"}, {".5", "50"}, {"007", "00700"}, {"1.2.3", "12.3"},
    };
    for (const FenCase& c : cases)
        EXPECT_EQ(YuanToFen(c.yuan), c.fen) << c.yuan;
}

struct KeyCase {
    const char* text;
    int selStart;
    int selLength;
    char32_t key;
    bool accept;
    int caret;
    bool selectAll;
};

TEST(Q7AmountKey, FiltersTable)
{
    const KeyCase cases[] = {
        {"12", 2, 0, U'3', true, -1, false},
        {"12", 2, 0, U'a', false, -1, false},          // neither digit nor point
        {"12", 2, 0, U'\b', true, -1, false},          // control keys pass
        {"12", 2, 0, U' ', true, -1, false},           // the space is not a visible key
        {"1234567.89", 3, 0, U'1', false, -1, false},  // 10 characters, nothing selected
        {"1234567.89", 0, 10, U'1', true, -1, false},  // ... unless they are selected
        {"12.3", 4, 0, U'.', false, 3, false},         // second point: caret behind the first
        {"12.3", 1, 3, U'.', true, -1, false},         // the point is in the selection
        {"12345", 1, 0, U'.', false, 0, false},        // four characters would follow it
        {"12345", 3, 0, U'.', true, -1, false},        // two follow
        {"1.25", 4, 0, U'6', false, -1, false},        // no third decimal
        {"1.25", 0, 0, U'6', true, -1, false},         // in front of the point it is fine
        {"1.25", 3, 1, U'6', true, -1, false},         // replacing a decimal
        {"0", 1, 0, U'0', false, -1, false},
        {"0", 1, 0, U'7', true, -1, true},             // the digit replaces the 0
        {"1234567", 7, 0, U'8', false, -1, false},     // at most 7 digits before a point
        {"1234567", 7, 0, U'.', true, -1, false},
        {"1234567", 0, 7, U'8', true, -1, false},
    };
    for (const KeyCase& c : cases) {
        const Q7_KEY_DECISION d = Q7AmountKey(c.text, c.selStart, c.selLength, c.key);
        EXPECT_EQ(d.accept, c.accept) << c.text << " key " << uint32_t(c.key);
        EXPECT_EQ(d.caret, c.caret) << c.text << " key " << uint32_t(c.key);
        EXPECT_EQ(d.selectAll, c.selectAll) << c.text << " key " << uint32_t(c.key);
        EXPECT_FALSE(d.focusNext);
    }
}

TEST(Q7AmountKey, EnterMovesFocusAndIsDropped)
{
    const Q7_KEY_DECISION d = Q7AmountKey("12", 2, 0, U'\r');
    EXPECT_FALSE(d.accept);
    EXPECT_TRUE(d.focusNext);
}

TEST(Q7PayTimeoutKey, OnlyDigitsAndBackspace)
{
    for (char32_t key : {U'0', U'5', U'9', U'\b'})
        EXPECT_TRUE(Q7PayTimeoutKeyAccepted(key)) << uint32_t(key);
    for (char32_t key : {U'a', U'.', U'-', U' ', U'\r', char32_t(0x4E00)})
        EXPECT_FALSE(Q7PayTimeoutKeyAccepted(key)) << uint32_t(key);
}

} // namespace
