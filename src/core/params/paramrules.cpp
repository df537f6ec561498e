/*
 * Checks and normalises parameter values by their KEY_ATTRIBUTE type. CheckParamValue judges a
 * stored value, testing the character class before length or range. AcceptParamEdit judges text
 * while it is typed and enforces only maximums, and ParamEnterMovesOn applies the length window
 * alone. ParamDisplayText and ParamStoredValue translate through the BOOLEAN or SELECT maps.
 */
#include "params/paramrules.h"

#include "params/paramencoding.h"

#include <climits>
#include <cstdint>

namespace {

PARAM_PROBLEM Problem(ParamProblemCode code, std::string text = {}, int64_t a = 0, int64_t b = 0)
{
    PARAM_PROBLEM problem;
    problem.code = code;
    problem.text = std::move(text);
    problem.a = a;
    problem.b = b;
    return problem;
}

// An empty text counts as all decimal, so callers that need a digit test for emptiness themselves,
// as CheckInt does.
bool AllDecimal(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool AllHex(std::string_view text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// No C0 or C1 control characters and no DEL (UTF-8 text).
bool AllPrintable(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // U+0080 to U+009F, the C1 controls, are encoded as 0xC2 then 0x80 to 0x9F, so a 0xC2 lead
        // followed by a byte below 0xA0 is refused.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) < 0xA0)
            return false;
    }
    return IsValidUtf8(text);
}

bool IsLengthType(int32_t type)
{
    return type == PARAM_STRING || type == PARAM_NUMBER || type == PARAM_HEX;
}

PARAM_PROBLEM CheckLength(const KEY_ATTRIBUTE& a, std::string_view value)
{
    const auto length = static_cast<int64_t>(Utf8Length(value));
    // A maxLength of 0 or below means unlimited, while the minimum always applies; lengths are
    // counted in characters, not bytes.
    if (a.maxLength > 0 && length > a.maxLength)
        return Problem(ParamProblemCode::ValueTooLong, {}, length, a.maxLength);
    if (length < a.minLength)
        return Problem(ParamProblemCode::ValueTooShort, {}, length, a.minLength);
    return {};
}

// The number of a decimal text, saturated above INT32_MAX.
int64_t DecimalValue(std::string_view digits)
{
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Stops as soon as the value passes INT32_MAX and returns INT32_MAX + 1, so no digit run
        // can overflow: "99999999999999999999" gives 2147483648.
        if (value > INT32_MAX)
            return int64_t(INT32_MAX) + 1;
    }
    return value;
}

PARAM_PROBLEM CheckInt(const KEY_ATTRIBUTE& a, std::string_view value)
{
    if (value.empty() || !AllDecimal(value))
        return Problem(ParamProblemCode::ValueNotDecimal);
    const int64_t number = DecimalValue(value);
    // Bounds of 0 are switched off: with minValue 0 and maxValue 50, "70" fails and "0" passes;
    // anything above INT32_MAX always fails.
    if ((a.maxValue != 0 && number > a.maxValue) || (a.minValue != 0 && number < a.minValue) ||
        number > INT32_MAX)
        return Problem(ParamProblemCode::ValueOutOfRange, std::string(value), a.minValue,
                       a.maxValue);
    return {};
}

} // namespace

PARAM_PROBLEM CheckParamValue(const KEY_ATTRIBUTE& a, std::string_view value)
{
    switch (a.type) {
    case PARAM_STRING:
        if (!AllPrintable(value))
            return Problem(ParamProblemCode::ValueNotPrintable);
        return CheckLength(a, value);
    case PARAM_NUMBER:
        if (!AllDecimal(value))
            return Problem(ParamProblemCode::ValueNotDecimal);
        return CheckLength(a, value);
    case PARAM_HEX:
        if (!AllHex(value))
            return Problem(ParamProblemCode::ValueNotHex);
        return CheckLength(a, value);
    case PARAM_INT:
        return CheckInt(a, value);
    case PARAM_BOOLEAN:
        if (!a.boolean.storedToDisplay.count(std::string(value)))
            return Problem(ParamProblemCode::ValueNotBoolean, std::string(value));
        return {};
    case PARAM_SELECT:
        if (!a.select.storedToDisplay.count(std::string(value)))
            return Problem(ParamProblemCode::ValueNotCandidate, std::string(value));
        return {};
    default:
        return {};
    }
}

std::optional<std::string> AcceptParamEdit(const KEY_ATTRIBUTE& a, std::string_view proposed)
{
    std::string text(proposed);
    switch (a.type) {
    case PARAM_STRING:
        if (!AllPrintable(text))
            return std::nullopt;
        break;
    case PARAM_NUMBER:
        if (!AllDecimal(text))
            return std::nullopt;
        break;
    case PARAM_HEX:
        if (!AllHex(text))
            return std::nullopt;
        // Lower-case hex digits are raised before the length test: "1a" becomes "1A".
        for (char& c : text)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        break;
    case PARAM_INT: {
        if (!AllDecimal(text))
            return std::nullopt;
        // An empty text is accepted as is, so an INT field can be emptied; CheckParamValue still
        // reports it as not decimal.
        if (text.empty())
            return text;
        const int64_t number = DecimalValue(text);
        // Only the maximum is enforced here: with minValue 10, typing "5" is accepted on the way
        // to "50".
        if (number > INT32_MAX || (a.maxValue != 0 && number > a.maxValue))
            return std::nullopt;
        // Rebuilding from the number drops leading zeros: "007" becomes "7".
        return std::to_string(number);
    }
    default:
        return std::nullopt;
    }
    if (a.maxLength > 0 && Utf8Length(text) > static_cast<size_t>(a.maxLength))
        return std::nullopt;
    return text;
}

bool ParamEnterMovesOn(const KEY_ATTRIBUTE& a, std::string_view value)
{
    // INT, BOOLEAN, SELECT, READ_ONLY and HIDE have no length window, so Enter always moves on.
    if (!IsLengthType(a.type))
        return true;
    const auto length = static_cast<int64_t>(Utf8Length(value));
    return length >= a.minLength && (a.maxLength <= 0 || length <= a.maxLength);
}

std::string ParamDisplayText(const KEY_ATTRIBUTE& a, const std::string& value)
{
    const std::map<std::string, std::string>* map = nullptr;
    if (a.type == PARAM_BOOLEAN)
        map = &a.boolean.storedToDisplay;
    else if (a.type == PARAM_SELECT)
        map = &a.select.storedToDisplay;
    else
        return value;
    auto it = map->find(value);
    // A value missing from the map shows as an empty cell, not as the raw value; ParamStoredValue
    // likewise stores an unknown display text as empty.
    return it == map->end() ? std::string() : it->second;
}

std::string ParamStoredValue(const KEY_ATTRIBUTE& a, const std::string& display)
{
    const std::map<std::string, std::string>* map = nullptr;
    if (a.type == PARAM_BOOLEAN)
        map = &a.boolean.displayToStored;
    else if (a.type == PARAM_SELECT)
        map = &a.select.displayToStored;
    else
        return display;
    auto it = map->find(display);
    return it == map->end() ? std::string() : it->second;
}
