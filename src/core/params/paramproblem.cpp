/*
 * Turns a PARAM_PROBLEM into text in the active language. ParamProblemText maps the problem code
 * to a string id, and Format fills that string with the problem's text, a and b in the order it
 * expects. ParamMessageText adds a line prefix through a further format when the message belongs
 * to a line.
 */
#include "params/paramproblem.h"

#include "common/strings.h"
#include "common/textutil.h"

using enum StringId;

namespace {

// The arguments must match each format's placeholders; an id without a case here receives only the
// text, so a format that takes numbers needs its own case.
std::string Format(StringId id, const PARAM_PROBLEM& p)
{
    const char* format = LoadStr(id);
    switch (id) {
    case S_PARAM_DUPLICATE_NAME_FMT:
    case S_PARAM_DUPLICATE_DEFINITION_FMT:
        // Here a is a line number, narrowed to int to match the format.
        return StrPrintf(format, p.text.c_str(), static_cast<int>(p.a));
    case S_PARAM_VALUE_TOO_LONG_FMT:
    case S_PARAM_VALUE_TOO_SHORT_FMT:
        return StrPrintf(format, static_cast<int>(p.a), static_cast<int>(p.b));
    case S_PARAM_VALUE_OUT_OF_RANGE_FMT:
        return StrPrintf(format, p.text.c_str(), static_cast<int>(p.a), static_cast<int>(p.b));
    case S_PARAM_FILE_TOO_LARGE_FMT:
        // Sizes may exceed int, so size and limit are passed as unsigned long long.
        return StrPrintf(format, static_cast<unsigned long long>(p.a),
                         static_cast<unsigned long long>(p.b));
    default:
        return StrPrintf(format, p.text.c_str());
    }
}

} // namespace

std::string ParamProblemText(const PARAM_PROBLEM& p)
{
    switch (p.code) {
    case ParamProblemCode::None: return {};
    case ParamProblemCode::UnknownType: return Format(S_PARAM_UNKNOWN_TYPE_FMT, p);
    case ParamProblemCode::UnbalancedBrackets: return LoadStr(S_PARAM_UNBALANCED_BRACKETS);
    case ParamProblemCode::SelectNoCandidates: return LoadStr(S_PARAM_SELECT_NO_CANDIDATES);
    case ParamProblemCode::SelectEmptyCandidate: return LoadStr(S_PARAM_SELECT_EMPTY_CANDIDATE);
    case ParamProblemCode::SelectDuplicate: return Format(S_PARAM_SELECT_DUPLICATE_FMT, p);
    case ParamProblemCode::BooleanNeedsPair: return LoadStr(S_PARAM_BOOLEAN_NEEDS_PAIR);
    case ParamProblemCode::DuplicateName: return Format(S_PARAM_DUPLICATE_NAME_FMT, p);
    case ParamProblemCode::DuplicateDefinition: return Format(S_PARAM_DUPLICATE_DEFINITION_FMT, p);
    case ParamProblemCode::NoEquals: return LoadStr(S_PARAM_NO_EQUALS);
    case ParamProblemCode::ValueTooLong: return Format(S_PARAM_VALUE_TOO_LONG_FMT, p);
    case ParamProblemCode::ValueTooShort: return Format(S_PARAM_VALUE_TOO_SHORT_FMT, p);
    case ParamProblemCode::ValueNotDecimal: return LoadStr(S_PARAM_VALUE_NOT_DECIMAL);
    case ParamProblemCode::ValueNotHex: return LoadStr(S_PARAM_VALUE_NOT_HEX);
    case ParamProblemCode::ValueOutOfRange: return Format(S_PARAM_VALUE_OUT_OF_RANGE_FMT, p);
    case ParamProblemCode::ValueNotBoolean: return Format(S_PARAM_VALUE_NOT_BOOLEAN_FMT, p);
    case ParamProblemCode::ValueNotCandidate: return Format(S_PARAM_VALUE_NOT_CANDIDATE_FMT, p);
    case ParamProblemCode::ValueNotPrintable: return LoadStr(S_PARAM_VALUE_NOT_PRINTABLE);
    case ParamProblemCode::FileTooLarge: return Format(S_PARAM_FILE_TOO_LARGE_FMT, p);
    case ParamProblemCode::BadEncoding: return LoadStr(S_PARAM_BAD_ENCODING);
    }
    // Reached only for a code outside the enumerators, such as one cast from an integer; it gives
    // empty text, as None does.
    return {};
}

std::string ParamMessageText(const PARAM_MESSAGE& message)
{
    std::string text = ParamProblemText(message.problem);
    // A line of 0 or below stands for the whole file, so the text gets no prefix.
    if (message.line <= 0)
        return text;
    return StrPrintf(LoadStr(S_PARAM_LINE_FMT), message.line, text.c_str());
}
