/*
 * Turns the definition text of one parameter into a KEY_ATTRIBUTE and a PARAM_PROBLEM.
 * ParseParamDefinition has SplitBrackets separate the type name from the bracket arguments, then
 * looks the name up in kTypeNames without regard to case. It then hands the arguments to the
 * reader for that type: ReadLimits for the length- and value-limited types, ReadBoolean and
 * ReadSelect for the two mapping types. A problem discards the partly filled attribute, so callers
 * get either a complete attribute or a default one with the problem.
 */
#include "params/paramdefinition.h"

#include "common/textutil.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

struct TypeName {
    const char* name;
    ParamType type;
};

constexpr TypeName kTypeNames[] = {
    {"READ_ONLY", PARAM_READ_ONLY}, {"HIDE", PARAM_HIDE},   {"STRING", PARAM_STRING},
    {"NUMBER", PARAM_NUMBER},       {"HEX", PARAM_HEX},     {"INT", PARAM_INT},
    {"BOOLEAN", PARAM_BOOLEAN},     {"SELECT", PARAM_SELECT},
};

PARAM_PROBLEM Problem(ParamProblemCode code, std::string text = {})
{
    PARAM_PROBLEM problem;
    problem.code = code;
    problem.text = std::move(text);
    return problem;
}

// A signed decimal number from the start of the text; 0 without digits, clamped to 32 bits.
int32_t LeadingNumber(const std::string& text)
{
    // strtoll skips leading blanks and stops at the first non-digit, so " -5x" gives -5 and "abc"
    // gives 0. An out-of-range result comes back as the long long limit and is clamped like any
    // other, e.g. "99999999999" becomes INT32_MAX.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Empty pieces are kept: "a,,b" gives three parts and "a," gives "a" and "", which ReadSelect then
// rejects as empty candidates.
std::vector<std::string> SplitAll(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// The arguments between "[" and "]", or a problem when the brackets are not one pair that
// closes the definition.
bool SplitBrackets(std::string_view definition, std::string& type, std::string& arguments,
                   bool& hasArguments)
{
    // Only the first "[" and the first "]" are located; the checks below reject a second bracket
    // of either kind, or anything but blanks after "]". For "INT[1,10]" the type is "INT" and the
    // arguments are "1,10"; "INT[1,10] x" and "INT]1[" fail.
    const size_t open = definition.find('[');
    const size_t close = definition.find(']');
    hasArguments = open != std::string_view::npos;
    if (!hasArguments) {
        type = TrimParamText(definition);
        return close == std::string_view::npos;
    }
    type = TrimParamText(definition.substr(0, open));
    if (close == std::string_view::npos || close < open)
        return false;
    if (definition.find('[', open + 1) != std::string_view::npos ||
        definition.find(']', close + 1) != std::string_view::npos ||
        !TrimParamText(definition.substr(close + 1)).empty())
        return false;
    arguments = std::string(definition.substr(open + 1, close - open - 1));
    return true;
}

void ReadLimits(const std::string& arguments, int32_t& low, int32_t& high)
{
    // Without a comma, both limits keep the values the attribute already had. Only the first comma
    // splits, so "1,10,20" gives low 1 and a high read from "10,20", which is 10.
    const size_t comma = arguments.find(',');
    if (comma == std::string::npos)
        return;
    low = LeadingNumber(arguments.substr(0, comma));
    high = LeadingNumber(arguments.substr(comma + 1));
}

PARAM_PROBLEM ReadBoolean(const std::string& arguments, KEY_BOOLEAN& boolean)
{
    const size_t comma = arguments.find(',');
    if (comma == std::string::npos)
        return Problem(ParamProblemCode::BooleanNeedsPair);
    std::string trueValue = TrimParamText(arguments.substr(0, comma));
    std::string falseValue = TrimParamText(arguments.substr(comma + 1));
    // Only the first comma splits, so "a,b,c" makes "b,c" the false value. Equal values are
    // refused because one stored value could not map back to two display texts.
    if (trueValue.empty() || falseValue.empty() || trueValue == falseValue)
        return Problem(ParamProblemCode::BooleanNeedsPair);
    boolean.storedToDisplay = {{trueValue, kBooleanTrueText}, {falseValue, kBooleanFalseText}};
    boolean.displayToStored = {{kBooleanTrueText, trueValue}, {kBooleanFalseText, falseValue}};
    return {};
}

PARAM_PROBLEM ReadSelect(const std::string& arguments, bool hasArguments, KEY_SELECT& select)
{
    if (!hasArguments || TrimParamText(arguments).empty())
        return Problem(ParamProblemCode::SelectNoCandidates);
    for (const std::string& part : SplitAll(arguments, ',')) {
        std::string candidate = TrimParamText(part);
        if (candidate.empty())
            return Problem(ParamProblemCode::SelectEmptyCandidate);
        std::string display = candidate;
        std::string stored = candidate;
        // "Low=1" shows "Low" and stores "1"; a candidate without "=" is shown and stored as the
        // same text. Only the display side must be non-empty, so "Off=" stores an empty value.
        if (size_t eq = candidate.find('='); eq != std::string::npos) {
            display = TrimParamText(candidate.substr(0, eq));
            stored = TrimParamText(candidate.substr(eq + 1));
            if (display.empty())
                return Problem(ParamProblemCode::SelectEmptyCandidate);
        }
        // Checking both maps keeps them exact inverses, one stored value per display text and the
        // reverse; the problem names the repeated text.
        if (select.displayToStored.count(display))
            return Problem(ParamProblemCode::SelectDuplicate, display);
        if (select.storedToDisplay.count(stored))
            return Problem(ParamProblemCode::SelectDuplicate, stored);
        select.displayToStored[display] = stored;
        select.storedToDisplay[stored] = display;
    }
    return {};
}

} // namespace

std::string TrimParamText(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The bytes are compared unsigned, so bytes of UTF-8 multibyte sequences, all 0x80 or above,
    // are never trimmed.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    return std::string(text.substr(begin, end - begin));
}

PARAM_DEFINITION ParseParamDefinition(std::string_view definition)
{
    PARAM_DEFINITION result;
    KEY_ATTRIBUTE& attribute = result.attribute;
    std::string typeName;
    std::string arguments;
    bool hasArguments = false;
    if (!SplitBrackets(definition, typeName, arguments, hasArguments)) {
        result.problem = Problem(ParamProblemCode::UnbalancedBrackets);
        return result;
    }
    // An empty type returns the default attribute with no problem before any arguments are read,
    // so brackets after an empty type are ignored.
    if (typeName.empty())
        return result;
    const TypeName* known = nullptr;
    for (const TypeName& entry : kTypeNames)
        if (EqualsNoCase(typeName, entry.name))
            known = &entry;
    if (!known) {
        result.problem = Problem(ParamProblemCode::UnknownType, typeName);
        return result;
    }
    attribute.type = known->type;
    switch (known->type) {
    case PARAM_STRING:
    case PARAM_NUMBER:
    case PARAM_HEX:
        ReadLimits(arguments, attribute.minLength, attribute.maxLength);
        break;
    case PARAM_INT:
        ReadLimits(arguments, attribute.minValue, attribute.maxValue);
        break;
    case PARAM_BOOLEAN:
        result.problem = ReadBoolean(arguments, attribute.boolean);
        break;
    case PARAM_SELECT:
        result.problem = ReadSelect(arguments, hasArguments, attribute.select);
        break;
    default:
        break;
    }
    // Resets the attribute so a failed BOOLEAN or SELECT leaves no half-filled maps behind.
    if (result.problem)
        result.attribute = KEY_ATTRIBUTE{};
    return result;
}
