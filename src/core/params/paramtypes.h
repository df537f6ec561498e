#pragma once
// The records of an application parameter file: how a value may be edited (KEY_ATTRIBUTE)
// and what is wrong with a line or a value (PARAM_PROBLEM).
//
// A parameter file holds name=value lines, a line "&." and then name=definition lines. A
// definition is TYPE or TYPE[arguments]:
//   READ_ONLY, HIDE                     no arguments
//   STRING/NUMBER/HEX[min len,max len]  lengths in characters, max 0 = unlimited
//   INT[min value,max value]            bounds apply when they are not 0
//   BOOLEAN[TRUE value,FALSE value]     shown as "是" / "否"
//   SELECT[a,b,...] or SELECT[a=1,...]  a pick list of display texts (display=stored)
#include <cstdint>
#include <map>
#include <string>

enum ParamType : int32_t {
    PARAM_READ_ONLY = 1,
    PARAM_HIDE = 2,
    PARAM_STRING = 3,
    PARAM_NUMBER = 4,
    PARAM_HEX = 5,
    PARAM_INT = 6,
    PARAM_BOOLEAN = 7,
    PARAM_SELECT = 8,
};

// The display texts of a BOOLEAN row.
inline constexpr const char* kBooleanTrueText = "是";
inline constexpr const char* kBooleanFalseText = "否";

// Stored value <-> display text of a BOOLEAN or SELECT row. Look-ups are exact; the maps
// iterate in byte-wise order of their keys, which is the order of the pick list (by stored
// value).
struct KEY_BOOLEAN {
    std::map<std::string, std::string> storedToDisplay;
    std::map<std::string, std::string> displayToStored;
};
struct KEY_SELECT {
    std::map<std::string, std::string> storedToDisplay;
    std::map<std::string, std::string> displayToStored;
};

struct KEY_ATTRIBUTE {
    int32_t type = PARAM_STRING;
    int32_t minLength = 0;
    int32_t maxLength = 0;
    int32_t minValue = 0;
    int32_t maxValue = 0;
    KEY_BOOLEAN boolean;
    KEY_SELECT select;
};

// What can be wrong with a parameter line. Texts come from ParamProblemText.
enum class ParamProblemCode {
    None,
    UnknownType,            // text = the type
    UnbalancedBrackets,
    SelectNoCandidates,
    SelectEmptyCandidate,
    SelectDuplicate,        // text = the repeated candidate
    BooleanNeedsPair,
    DuplicateName,          // text = name, a = line of the first occurrence
    DuplicateDefinition,    // text = name, a = line of the definition that applies
    NoEquals,
    ValueTooLong,           // a = length, b = maximum
    ValueTooShort,          // a = length, b = minimum
    ValueNotDecimal,
    ValueNotHex,
    ValueOutOfRange,        // text = value, a = minimum, b = maximum
    ValueNotBoolean,        // text = value
    ValueNotCandidate,      // text = value
    ValueNotPrintable,
    FileTooLarge,           // a = size, b = limit
    BadEncoding,
};

struct PARAM_PROBLEM {
    ParamProblemCode code = ParamProblemCode::None;
    std::string text;
    int64_t a = 0;
    int64_t b = 0;

    explicit operator bool() const { return code != ParamProblemCode::None; }
};

// A problem found on a line of a file (line numbers count from 1; 0 = the whole file).
struct PARAM_MESSAGE {
    int line = 0;
    PARAM_PROBLEM problem;
};
