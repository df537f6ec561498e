// The format pattern language.
#include "common/matchformat.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* value;
    const char* pattern;
    bool matches;
};

TEST(MatchFormat, PatternLanguage)
{
    const MatchCase cases[] = {
        // whole value, case-sensitive, empty value always matches
        {"", "abc", true},
        {"", "[", true},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "", false},
        {"ABC", "abc", false},
        // * and ?, runs of * count as one
        {"abc", "*", true},
        {"abc", "a*", true},
        {"a", "a*", true},
        {"abc", "a**c", true},
        {"abc", "a***", true},
        {"abcbc", "*bc", true},
        {"abcbd", "*bc", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"TRM5000123", "TRM5000???", true},
        {"TRM500012", "TRM5000???", false},
        // sets and ranges
        {"abc", "[ab]bc", true},
        {"cbc", "[ab]bc", false},
        {"cbc", "[!ab]bc", true},
        {"cbc", "[^ab]bc", true},
        {"abc", "[!ab]bc", false},
        {"m", "[a-z]", true},
        {"M", "[a-z]", false},
        {"7", "[0-35-9]", true},
        {"4", "[0-35-9]", false},
        {"-", "[a-]", true},
        {"b", "[a-]", false},
        {"-", "[-a]", true},
        {"]", "[]]", true},
        {"a", "[]a]", true},
        {"]", "[\\]]", true},
        {"b", "[\\a-c]", true},
        // a set without its closing bracket makes the whole match fail
        {"a", "[a", false},
        {"[a", "[a", false},
        {"xyz", "*[a", false},
        {"[", "\\[", true},
        // backslash outside a set
        {"*x", "\\*x", true},
        {"ax", "\\*x", false},
        {"a*b", "a\\**", true},
        {"ab", "a\\**", false},
        {"a\\", "a\\", true},
        {"a?", "a\\?", true},
        {"ab", "a\\?", false},
        // a leading period needs a literal period
        {".abc", "*abc", false},
        {".abc", "?abc", false},
        {".abc", "[.]abc", false},
        {".abc", "*", false},
        {".abc", ".*", true},
        {".abc", "\\.abc", true},
        {"a.bc", "a*", true},
        {"a.bc", "a?bc", true},
        // characters, not bytes
        {"设备1", "设备?", true},
        {"设备12", "设备?", false},
        {"机", "[机器]", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(MatchFormat(c.value, c.pattern), c.matches)
            << "value \"" << c.value << "\" pattern \"" << c.pattern << "\"";
}

}  // namespace
