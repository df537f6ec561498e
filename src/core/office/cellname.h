#pragma once
// A1-style cell names: column letters (A … Z, AA … ZZ, AAA …, most significant letter first,
// column 1 = A, 27 = AA) followed by the 1-based row number.
#include <string>
#include <string_view>

// Letters of a 1-based column; empty for a column below 1.
std::string ColumnLetters(int column);

// "AA5" for row 5, column 27; empty when either index is below 1.
std::string CellName(int row, int column);

// Parses "AA5" (letters in either case, then digits) into row and column. False for anything
// else, or indexes beyond what an int holds.
bool ParseCellName(std::string_view name, int* row, int* column);
