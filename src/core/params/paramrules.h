#pragma once
// The editing rules of a parameter value, shared by the grid's in-place editor, the
// validation of loaded and edited values, and the headless command.
#include "params/paramtypes.h"

#include <optional>
#include <string>
#include <string_view>

// The problem of a stored value under its attribute (UTF-8), or none. HIDE and READ_ONLY
// values are never wrong; BOOLEAN and SELECT values must be one of their stored values.
PARAM_PROBLEM CheckParamValue(const KEY_ATTRIBUTE& attribute, std::string_view value);

// The text an editor may hold after a key press or a paste: the proposed text, normalised
// (HEX in upper case, INT without leading zeros), or nothing when the rules refuse it.
//   STRING  printable characters, no more than a non-zero maximum length
//   NUMBER  decimal digits, same length rule
//   HEX     hexadecimal digits, same length rule
//   INT     decimal digits whose number does not exceed a non-zero maximum (nor 2^31 - 1);
//           a number below the minimum is accepted while it is being typed and shown invalid
// READ_ONLY, HIDE, BOOLEAN and SELECT values are not typed: nothing is accepted.
std::optional<std::string> AcceptParamEdit(const KEY_ATTRIBUTE& attribute, std::string_view proposed);

// Whether Enter moves on to the next row: for STRING, NUMBER and HEX only when the length is
// at least the minimum and, with a non-zero maximum, at most the maximum; otherwise always.
bool ParamEnterMovesOn(const KEY_ATTRIBUTE& attribute, std::string_view value);

// The text of a BOOLEAN or SELECT value in its cell: the display text of the stored value,
// empty when the value has none. Other types show the value itself.
std::string ParamDisplayText(const KEY_ATTRIBUTE& attribute, const std::string& value);

// The stored value of a display text chosen from a BOOLEAN or SELECT pick list (empty for a
// text without an entry); other types store the text itself.
std::string ParamStoredValue(const KEY_ATTRIBUTE& attribute, const std::string& display);
