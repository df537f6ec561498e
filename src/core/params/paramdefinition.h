#pragma once
#include "params/paramtypes.h"

#include <string>
#include <string_view>

// The result of reading one definition: the attribute, and the problem when the definition is
// malformed (then the parameter is shown read-only and never rewritten).
struct PARAM_DEFINITION {
    KEY_ATTRIBUTE attribute;
    PARAM_PROBLEM problem;
};

// Reads a definition (UTF-8 text after "name="). The type is the text before the first "[",
// blanks around it ignored, compared without regard to case; an empty definition is STRING
// without limits. Numbers are signed decimal integers read from the start of their argument
// (no digits give 0); the two-number types split their arguments at the first ",", and
// without one both limits stay 0.
//
// Malformed: a type that is not one of the eight, brackets that do not form one "[...]" at the
// end, SELECT without candidates or with an empty or repeated one, BOOLEAN without two
// different values.
PARAM_DEFINITION ParseParamDefinition(std::string_view definition);

// Blanks and control characters (bytes up to 0x20) removed at both ends.
std::string TrimParamText(std::string_view text);
