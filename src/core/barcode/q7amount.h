#pragma once
// Amounts of the Q7 page: the trade amount is typed in yuan and sent in fen.
#include <string>

// "12.5" -> "1250", "12" -> "1200", "12." -> "1200", "0.00" -> "0", "0.5" -> "050",
// "12.345" -> "12345": the first point is removed and zeros are appended up to two decimals;
// digits beyond two decimals stay. A result that reads as the number 0 becomes "0"; leading
// zeros of any other result stay.
std::string YuanToFen(const std::string& yuan);

// What the amount box does with one typed character.
struct Q7_KEY_DECISION {
    bool accept = true;        // the character goes into the box
    bool focusNext = false;    // Enter: the focus moves on
    int caret = -1;            // >= 0: move the caret there (the character is dropped)
    bool selectAll = false;    // select the whole text first, so the digit replaces it
};

// The amount key filter. selStart and selLength give the selection in characters (the
// caret is selStart when nothing is selected). key is the typed character: '\r' for Enter,
// '\b' for backspace, otherwise the character (non-ASCII ones as any value above 0x7F).
Q7_KEY_DECISION Q7AmountKey(const std::string& text, int selStart, int selLength, char32_t key);

// The pay time-out box takes only the digits 0-9 and backspace.
bool Q7PayTimeoutKeyAccepted(char32_t key);

constexpr int kQ7AmountMaxLength = 10;
constexpr int kQ7PayTimeoutMaxLength = 10;

// For values that come from outside the boxes (the command line): the key rules of the amount
// box applied to a whole text, blanks at either end aside. Empty when the text keeps them;
// else the rule it breaks, in words.
std::string Q7AmountRuleBroken(const std::string& text);
// The same for the pay time-out box: digits only, at most 10.
std::string Q7PayTimeoutRuleBroken(const std::string& text);
