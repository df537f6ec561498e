/*
 * Converts between 1-based row and column numbers and A1-style names, with ColumnLetters supplying
 * the letter part for CellName.
 */
#include "office/cellname.h"

#include <algorithm>
#include <climits>

std::string ColumnLetters(int column)
{
    std::string letters;
    // Bijective base 26: there is no zero digit, so shift by one before each division.
    for (long n = column; n > 0; n = (n - 1) / 26)
        letters.push_back(static_cast<char>('A' + (n - 1) % 26));
    std::reverse(letters.begin(), letters.end());
    return letters;
}

std::string CellName(int row, int column)
{
    if (row < 1 || column < 1)
        return {};
    return ColumnLetters(column) + std::to_string(row);
}

bool ParseCellName(std::string_view name, int* row, int* column)
{
    size_t i = 0;
    long col = 0;
    for (; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + (c - 'A' + 1);
        if (col > INT_MAX)
            return false;
    }
    // At least one letter and at least one digit are needed, so "5" and "AA" both fail.
    if (i == 0 || i == name.size())
        return false;
    long r = 0;
    for (; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        r = r * 10 + (name[i] - '0');
        if (r > INT_MAX)
            return false;
    }
    // Row 0, as in "A0", is refused, while leading zeros such as "A05" are accepted.
    if (r < 1)
        return false;
    *row = static_cast<int>(r);
    *column = static_cast<int>(col);
    return true;
}
