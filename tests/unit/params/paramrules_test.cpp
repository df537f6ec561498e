// Definitions and the editing rules of one value: the table of types, malformed definitions,
// what an editor may hold, when Enter moves on, and the pick lists of BOOLEAN and SELECT.
#include "params/paramdefinition.h"
#include "params/paramrules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Code = ParamProblemCode;

// The attribute fields expected from one definition text.
struct DefinitionCase {
    const char* definition;
    int32_t type;
    int32_t minLength, maxLength, minValue, maxValue;
};

TEST(ParamDefinition, TypesAndArguments)
{
    // Type names match in any case, and blanks around the numbers are ignored. An empty definition
    // gives STRING with all limits 0. STRING, NUMBER and HEX fill the length limits, while INT
    // fills the value limits.
    const std::vector<DefinitionCase> cases = {
        {"", PARAM_STRING, 0, 0, 0, 0},
        {"READ_ONLY", PARAM_READ_ONLY, 0, 0, 0, 0},
        {"hide", PARAM_HIDE, 0, 0, 0, 0},
        {"STRING[2,5]", PARAM_STRING, 2, 5, 0, 0},
        {"String[ 3 , 8 ]", PARAM_STRING, 3, 8, 0, 0},
        {"NUMBER[1,4]", PARAM_NUMBER, 1, 4, 0, 0},
        {"HEX[16,16]", PARAM_HEX, 16, 16, 0, 0},
        {"INT[-5,300]", PARAM_INT, 0, 0, -5, 300},
        {"INT[10]", PARAM_INT, 0, 0, 0, 0},            // no "," keeps both limits 0
        {"STRING[x,7y]", PARAM_STRING, 0, 7, 0, 0},    // numbers read from the start of the text
        {"STRING", PARAM_STRING, 0, 0, 0, 0},
    };
    for (const DefinitionCase& c : cases) {
        PARAM_DEFINITION d = ParseParamDefinition(c.definition);
        SCOPED_TRACE(c.definition);
        // The problem is tested as a bool: false means the definition was read without fault.
        EXPECT_FALSE(d.problem);
        EXPECT_EQ(d.attribute.type, c.type);
        EXPECT_EQ(d.attribute.minLength, c.minLength);
        EXPECT_EQ(d.attribute.maxLength, c.maxLength);
        EXPECT_EQ(d.attribute.minValue, c.minValue);
        EXPECT_EQ(d.attribute.maxValue, c.maxValue);
    }
}

TEST(ParamDefinition, MalformedDefinitionsSayWhy)
{
    // A missing "[", a doubled bracket or text after "]" counts as unbalanced. An empty or blank
    // SELECT list has no candidates. An empty entry or an empty display name is an empty
    // candidate. A repeated display text or a repeated stored value is a duplicate. BOOLEAN needs
    // two different, non-empty values.
    const std::vector<std::pair<const char*, Code>> cases = {
        {"FLOAT[1,2]", Code::UnknownType},
        {"STRIN", Code::UnknownType},
        {"STRING[2,5", Code::UnbalancedBrackets},
        {"STRING2,5]", Code::UnbalancedBrackets},
        {"SELECT[[A,B]", Code::UnbalancedBrackets},
        {"SELECT[A,B]]", Code::UnbalancedBrackets},
        {"SELECT[A,B] trailing", Code::UnbalancedBrackets},
        {"SELECT", Code::SelectNoCandidates},
        {"SELECT[]", Code::SelectNoCandidates},
        {"SELECT[ ]", Code::SelectNoCandidates},
        {"SELECT[A,,B]", Code::SelectEmptyCandidate},
        {"SELECT[=1,B=2]", Code::SelectEmptyCandidate},
        {"SELECT[A=1,A=2]", Code::SelectDuplicate},
        {"SELECT[A=1,B=1]", Code::SelectDuplicate},
        {"BOOLEAN", Code::BooleanNeedsPair},
        {"BOOLEAN[1]", Code::BooleanNeedsPair},
        {"BOOLEAN[1,1]", Code::BooleanNeedsPair},
        {"BOOLEAN[,0]", Code::BooleanNeedsPair},
    };
    for (const auto& [definition, code] : cases) {
        SCOPED_TRACE(definition);
        PARAM_DEFINITION d = ParseParamDefinition(definition);
        EXPECT_EQ(d.problem.code, code);
        // Every malformed definition falls back to a PARAM_STRING attribute.
        EXPECT_EQ(d.attribute.type, PARAM_STRING);
    }
    // The problem text carries the unknown type word without its arguments.
    EXPECT_EQ(ParseParamDefinition("FLOAT[1,2]").problem.text, "FLOAT");
}

TEST(ParamDefinition, BooleanAndSelectMaps)
{
    KEY_ATTRIBUTE b = ParseParamDefinition("BOOLEAN[ 1 , 0 ]").attribute;
    EXPECT_EQ(ParamDisplayText(b, "1"), "是");
    EXPECT_EQ(ParamDisplayText(b, "0"), "否");
    EXPECT_EQ(ParamDisplayText(b, "2"), "");
    EXPECT_EQ(ParamStoredValue(b, "否"), "0");

    // Blanks around each pair are trimmed. Display look-ups go by stored value, and stored
    // look-ups go by display text; a value with no match gives "".
    KEY_ATTRIBUTE s = ParseParamDefinition("SELECT[B=02, A=01 ,C=10]").attribute;
    EXPECT_EQ(s.type, PARAM_SELECT);
    EXPECT_EQ(ParamDisplayText(s, "02"), "B");
    EXPECT_EQ(ParamDisplayText(s, "03"), "");
    EXPECT_EQ(ParamStoredValue(s, "A"), "01");
    EXPECT_EQ(ParamStoredValue(s, "Z"), "");
    // The pick list goes by stored value, byte-wise.
    std::vector<std::string> pick;
    // storedToDisplay is ordered by its keys. Here 01, 02, 10 give A, B, C, although the pairs are
    // written B, A, C.
    for (const auto& [stored, display] : s.select.storedToDisplay)
        pick.push_back(display);
    EXPECT_EQ(pick, (std::vector<std::string>{"A", "B", "C"}));

    KEY_ATTRIBUTE plain = ParseParamDefinition("SELECT[X,Y]").attribute;
    // Without "=", each candidate is both its display text and its stored value.
    EXPECT_EQ(ParamStoredValue(plain, "Y"), "Y");
    EXPECT_EQ(ParamDisplayText(plain, "X"), "X");
    // Look-ups are case-sensitive.
    EXPECT_EQ(ParamDisplayText(plain, "x"), "");
}

KEY_ATTRIBUTE Attr(const char* definition)
{
    PARAM_DEFINITION d = ParseParamDefinition(definition);
    // A faulty definition is recorded as a failure, but its attribute is still returned, so the
    // calling case keeps running.
    EXPECT_FALSE(d.problem) << definition;
    return d.attribute;
}

struct EditCase {
    const char* definition;
    std::string proposed;
    // nullopt means the editor refuses the proposed text. Otherwise this is the text the editor
    // holds, which may be normalised.
    std::optional<std::string> accepted;
};

TEST(ParamRules, WhatAnEditorMayHold)
{
    // HEX is upper-cased and INT loses leading zeros. INT[0,0] limits values to the int32 range,
    // so 2147483647 is accepted and one more is refused. A minus sign is refused under INT[0,300],
    // and an empty INT is held. READ_ONLY, BOOLEAN and SELECT accept no typed text.
    const std::vector<EditCase> cases = {
        {"STRING[2,5]", "abcde", "abcde"},
        {"STRING[2,5]", "abcdef", std::nullopt},       // no more input at the maximum
        {"STRING[2,5]", "a", "a"},                     // short while typing
        {"STRING[0,3]", "中文字", "中文字"},            // lengths count characters
        {"STRING[0,3]", "中文字符", std::nullopt},
        {"STRING", "tab\there", std::nullopt},
        {"STRING", std::string(300, 'x'), std::string(300, 'x')},
        {"NUMBER[0,4]", "0123", "0123"},
        {"NUMBER[0,4]", "12a", std::nullopt},
        {"NUMBER[0,4]", "12345", std::nullopt},
        {"HEX[0,8]", "00abCD", "00ABCD"},
        {"HEX[0,8]", "0G", std::nullopt},
        {"INT[0,300]", "300", "300"},
        {"INT[0,300]", "301", std::nullopt},
        {"INT[0,300]", "007", "7"},
        {"INT[10,300]", "2", "2"},                     // below the minimum while typing
        {"INT[0,0]", "2147483647", "2147483647"},
        {"INT[0,0]", "2147483648", std::nullopt},
        {"INT[0,300]", "-5", std::nullopt},
        {"INT[0,300]", "", ""},
        {"READ_ONLY", "x", std::nullopt},
        {"BOOLEAN[1,0]", "1", std::nullopt},
        {"SELECT[X,Y]", "X", std::nullopt},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(std::string(c.definition) + " <- " + c.proposed.substr(0, 20));
        EXPECT_EQ(AcceptParamEdit(Attr(c.definition), c.proposed), c.accepted);
    }
}

TEST(ParamRules, EnterMovesOnOnlyWithinTheLengths)
{
    // STRING, NUMBER and HEX move on only when the value's length lies within [min, max]; a max of
    // 0 has no upper limit. Every other type moves on whatever the value.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"STRING[2,5]", "a", false},
        {"STRING[2,5]", "ab", true},
        {"STRING[2,5]", "abcde", true},
        {"STRING[2,5]", "abcdef", false},
        {"STRING[2,0]", "abcdefghij", true},           // max 0 = unlimited
        {"NUMBER[3,3]", "12", false},
        {"HEX[2,4]", "ABCDE", false},
        {"INT[10,20]", "5", true},                     // the other types always move on
        {"READ_ONLY", "", true},
        {"BOOLEAN[1,0]", "", true},
    };
    for (const auto& [definition, value, moves] : cases) {
        SCOPED_TRACE(std::string(definition) + " " + value);
        EXPECT_EQ(ParamEnterMovesOn(Attr(definition), value), moves);
    }
}

TEST(ParamRules, CheckedValues)
{
    // Unlike editing, a whole value below the minimum fails here. An empty INT counts as not
    // decimal, and 99999999999 exceeds int32, so it is out of range. SELECT is checked by stored
    // value, so the display text "B" fails. READ_ONLY accepts anything, even a tab.
    const std::vector<std::tuple<const char*, const char*, Code>> cases = {
        {"STRING[2,5]", "abc", Code::None},
        {"STRING[2,5]", "abcdef", Code::ValueTooLong},
        {"STRING[2,5]", "a", Code::ValueTooShort},
        {"STRING", "bell\a", Code::ValueNotPrintable},
        {"NUMBER[1,3]", "1x", Code::ValueNotDecimal},
        {"HEX[2,2]", "ZZ", Code::ValueNotHex},
        {"INT[10,20]", "5", Code::ValueOutOfRange},
        {"INT[10,20]", "21", Code::ValueOutOfRange},
        {"INT[10,20]", "", Code::ValueNotDecimal},
        {"INT[0,0]", "99999999999", Code::ValueOutOfRange},
        {"BOOLEAN[1,0]", "yes", Code::ValueNotBoolean},
        {"SELECT[A=01,B=02]", "B", Code::ValueNotCandidate},
        {"SELECT[A=01,B=02]", "02", Code::None},
        {"READ_ONLY", "anything\t", Code::None},
    };
    for (const auto& [definition, value, code] : cases) {
        SCOPED_TRACE(std::string(definition) + " " + value);
        EXPECT_EQ(CheckParamValue(Attr(definition), value).code, code);
    }
}

} // namespace
