// A1-style names: column letters in bijective base 26, parsing back, and refusals.
#include "office/cellname.h"

#include <gtest/gtest.h>

namespace {

// Columns start at 1 and use bijective base 26, so 26 is "Z" and 27 is "AA", not "BA". Columns 0
// and -3 give empty letters.
TEST(CellName, ColumnLettersAcrossLetterCountBoundaries)
{
    const struct {
        int column;
        const char* letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"},
                 {16384, "XFD"}, {0, ""}, {-3, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(ColumnLetters(c.column), c.letters) << c.column;
        int row = 0, column = 0;
        // Only positive columns are parsed back, each with row 7 appended, e.g. "XFD7" gives
        // column 16384.
        if (c.column > 0) {
            ASSERT_TRUE(ParseCellName(std::string(c.letters) + "7", &row, &column)) << c.letters;
            EXPECT_EQ(column, c.column);
            EXPECT_EQ(row, 7);
        }
    }
}

TEST(CellName, RangeCornersAsTheCallersNameThem)
{
    // CellName takes the row first, then the column.
    EXPECT_EQ(CellName(5, 27), "AA5");
    EXPECT_EQ(CellName(5, 52), "AZ5");
    EXPECT_EQ(CellName(1, 1), "A1");
    // Row 0 gives an empty name.
    EXPECT_EQ(CellName(0, 1), "");
    int row = 0, column = 0;
    // Lower-case letters parse like upper-case.
    ASSERT_TRUE(ParseCellName("az5", &row, &column));
    EXPECT_EQ(row, 5);
    EXPECT_EQ(column, 52);
}

TEST(CellName, MalformedNamesAreRefused)
{
    for (const char* bad : {"", "A", "5", "A0", "A-1", "AA5X", "5A", "A 1", "A99999999999", "ZZZZZZZZ1"}) {
        int row = -1, column = -1;
        // A refused name must leave the row output at -1.
        EXPECT_FALSE(ParseCellName(bad, &row, &column)) << bad;
        EXPECT_EQ(row, -1);
    }
}

} // namespace
