#pragma once
// JSON of the MES client, through nlohmann's ordered_json: members stay in the order they were
// added or received, as the MES wire and its signatures expect.
#include "mes/mesjsonfwd.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Compact JSON text (no blanks), strings written as they are (UTF-8 kept, control characters
// escaped); bytes that are not UTF-8 become U+FFFD instead of failing.
std::string PrintJsonCompact(const MesJson& item);

// A received JSON text. duplicateKeys tells whether some object named a member twice (the
// tree keeps the last one); such an answer cannot be signed or verified.
struct MesDocument {
    MesJson root;
    bool duplicateKeys = false;
};
// Nothing when the text is not one JSON value (blanks around it allowed).
std::optional<MesDocument> ParseMesJson(std::string_view text);

// The member of an object whose key equals key ignoring letter case (the first one), or null.
const MesJson* JsonMember(const MesJson& object, std::string_view key);
// The member's text when it is a non-empty string (key compared ignoring case), else nullptr.
const std::string* JsonNonEmptyString(const MesJson& object, std::string_view key);
