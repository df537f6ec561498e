/*
 * Converts amounts typed in yuan to fen strings and decides, key by key, what the Q7 amount and
 * pay time-out boxes take; the RuleBroken functions check whole texts against the same limits.
 * Q7AmountKey handles Enter, characters that are not visible and the length limit itself. It hands
 * a point to PointKey and a digit to DigitKey, and drops every other visible key. Each returns a
 * Q7_KEY_DECISION whose default values accept the key.
 */
#include "barcode/q7amount.h"

#include "common/textutil.h"

#include <algorithm>

std::string YuanToFen(const std::string& yuan)
{
    std::string fen = yuan;
    const size_t point = fen.find('.');
    if (point == std::string::npos) {
        fen += "00";
    } else {
        // The count of digits after the point decides the padding: "12.5" has 1, so one "0" is
        // appended after the point is erased ("1250"); "12." has 0, giving "1200".
        const size_t decimals = fen.size() - point - 1;
        fen.erase(point, 1);
        if (decimals < 2)
            fen.append(2 - decimals, '0');
    }
    // Only an all-digit text made of zeros collapses to "0"; other text keeps its form, e.g. "1a"
    // becomes "1a00".
    const bool allDigits = !fen.empty() && std::all_of(fen.begin(), fen.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (allDigits && fen.find_first_not_of('0') == std::string::npos)
        return "0";
    return fen;
}

namespace {

bool IsDigit(char32_t key)
{
    return key >= U'0' && key <= U'9';
}

// Visible characters: printable and not the space. Control characters pass the filter.
bool IsVisible(char32_t key)
{
    // Every key above the space except DEL counts as visible, values above 0x7F included; '\b' and
    // other control characters get the default decision and are accepted.
    return key > U' ' && key != 0x7F;
}

Q7_KEY_DECISION Drop(int caret = -1)
{
    Q7_KEY_DECISION decision;
    decision.accept = false;
    decision.caret = caret;
    return decision;
}

Q7_KEY_DECISION PointKey(const std::string& text, int selStart, int selLength)
{
    const size_t point = text.find('.');
    const int selEnd = selStart + selLength;
    // When a point already exists outside the selection, the new point is dropped and the caret
    // jumps just after the existing one. A selection that covers the point lets the new point
    // replace it.
    if (point != std::string::npos && (int(point) < selStart || int(point) >= selEnd))
        return Drop(int(point) + 1);
    // Drops a point that would leave more than two characters after it. For example, "12345" with
    // the caret at 1 leaves 4 characters behind, so the point is dropped and the caret moves to 0.
    if (int(text.size()) - selEnd > 2)
        return Drop(point != std::string::npos ? int(point) + 1 : 0);
    return {};
}

Q7_KEY_DECISION DigitKey(const std::string& text, int selStart, int selLength, char32_t key)
{
    const size_t point = text.find('.');
    // With two decimals already present and the caret after the point, a third decimal is dropped
    // unless a selection is being replaced.
    if (selLength == 0 && point != std::string::npos && text.size() - point - 1 == 2 && selStart > int(point))
        return Drop();
    // For a lone "0", another zero is dropped; any other digit gets selectAll, so "5" replaces the
    // zero instead of producing "05".
    if (text == "0") {
        if (key == U'0')
            return Drop();
        Q7_KEY_DECISION decision;
        decision.selectAll = true;
        return decision;
    }
    // Without a point, at most seven digits may be typed, the same limit Q7AmountRuleBroken
    // applies.
    if (point == std::string::npos && text.size() >= 7 && selLength == 0)
        return Drop();
    return {};
}

} // namespace

Q7_KEY_DECISION Q7AmountKey(const std::string& text, int selStart, int selLength, char32_t key)
{
    if (key == U'\r') {
        Q7_KEY_DECISION decision;
        decision.accept = false;
        decision.focusNext = true;
        return decision;
    }
    if (!IsVisible(key))
        return {};
    // At kQ7AmountMaxLength characters, only a key that replaces a selection can go in.
    if (int(text.size()) >= kQ7AmountMaxLength && selLength == 0)
        return Drop();
    if (key == U'.')
        return PointKey(text, selStart, selLength);
    if (!IsDigit(key))
        return Drop();
    return DigitKey(text, selStart, selLength, key);
}

bool Q7PayTimeoutKeyAccepted(char32_t key)
{
    return IsDigit(key) || key == U'\b';
}

std::string Q7AmountRuleBroken(const std::string& text)
{
    const std::string amount = TrimBlanks(text);
    // Blanks at either end are trimmed first, so " 12.5 " passes.
    if (amount.size() > size_t(kQ7AmountMaxLength))
        return "at most " + std::to_string(kQ7AmountMaxLength) + " characters";
    if (amount.find_first_not_of("0123456789.") != std::string::npos)
        return "only the digits 0-9 and a decimal point";
    const size_t point = amount.find('.');
    // A text without a point is limited to seven characters.
    if (point == std::string::npos)
        return amount.size() > 7 ? "at most 7 digits without a decimal point" : "";
    if (amount.find('.', point + 1) != std::string::npos)
        return "one decimal point at most";
    if (amount.size() - point - 1 > 2)
        return "at most two digits after the decimal point";
    return {};
}

std::string Q7PayTimeoutRuleBroken(const std::string& text)
{
    const std::string minutes = TrimBlanks(text);
    if (minutes.size() > size_t(kQ7PayTimeoutMaxLength))
        return "at most " + std::to_string(kQ7PayTimeoutMaxLength) + " digits";
    if (minutes.find_first_not_of("0123456789") != std::string::npos)
        return "only the digits 0-9";
    return {};
}
