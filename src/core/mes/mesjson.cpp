/*
 * Parses received JSON into an ordered tree and notes whether any object repeats a member name. It
 * also prints trees compactly and finds members by key regardless of letter case. ParseMesJson
 * passes the parser a callback that tracks the keys of each open container. JsonMember walks an
 * object's members in order, and JsonNonEmptyString builds on it.
 */
#include "mes/mesjson.h"

#include <set>
#include <vector>

std::string PrintJsonCompact(const MesJson& item)
{
    // Indent -1 gives compact output, false keeps non-ASCII as UTF-8, and replace puts U+FFFD in
    // place of invalid bytes instead of throwing.
    return item.dump(-1, ' ', false, MesJson::error_handler_t::replace);
}

std::optional<MesDocument> ParseMesJson(std::string_view text)
{
    MesDocument document;
    // The keys met so far in each object being read, innermost last; arrays hold a slot too.
    std::vector<std::set<std::string>> open;
    // Always returns true, so nothing is left out of the tree. For {"a":1,"b":{"a":2},"a":3}, the
    // inner object gets its own set, so only the third "a" fails to insert and sets duplicateKeys.
    auto watch = [&](int, MesJson::parse_event_t event, MesJson& parsed) {
        switch (event) {
        case MesJson::parse_event_t::object_start:
        case MesJson::parse_event_t::array_start:
            open.emplace_back();
            break;
        case MesJson::parse_event_t::object_end:
        case MesJson::parse_event_t::array_end:
            if (!open.empty())
                open.pop_back();
            break;
        case MesJson::parse_event_t::key:
            if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second)
                document.duplicateKeys = true;
            break;
        case MesJson::parse_event_t::value:
            break;
        }
        return true;
    };
    // The false argument makes a syntax error give a discarded value instead of throwing.
    document.root = MesJson::parse(text.begin(), text.end(), watch, false);
    if (document.root.is_discarded())
        return std::nullopt;
    return document;
}

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII A–Z are folded, so any other byte, UTF-8 included, must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

const MesJson* JsonMember(const MesJson& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    // The scan follows member order and returns the first match, so "Code" wins over a later
    // "code".
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (SameIgnoringCase(it.key(), key))
            return &it.value();
    }
    return nullptr;
}

const std::string* JsonNonEmptyString(const MesJson& object, std::string_view key)
{
    const MesJson* item = JsonMember(object, key);
    // Texts are read as C strings: one that starts with a NUL is empty.
    if (!item || !item->is_string() || item->get_ref<const std::string&>().c_str()[0] == '\0')
        return nullptr;
    return &item->get_ref<const std::string&>();
}
