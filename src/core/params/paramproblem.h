#pragma once
#include "params/paramtypes.h"

#include <string>

// The text of a problem in the active language.
std::string ParamProblemText(const PARAM_PROBLEM& problem);

// "第N行: text" for a line, the bare text for the whole file (line 0).
std::string ParamMessageText(const PARAM_MESSAGE& message);
