#pragma once
#include <string_view>

// Matches a whole value against a format pattern, case-sensitively, character by character
// (UTF-8 sequences count as one character):
//   *        any run of characters, including none (runs of "*" count as one)
//   ?        exactly one character
//   [set]    one character of the set: characters and ranges a-z; "!" or "^" first negates;
//            "]" first and "-" first or last are literal; "\" takes the next character
//            literally; a set without its closing "]" makes the whole match fail
//   \c       the character c literally ("\" at the very end stands for itself)
// A "." at the start of the value is matched only by a literal "." in the pattern.
// An empty value matches every pattern.
bool MatchFormat(std::string_view value, std::string_view pattern);
