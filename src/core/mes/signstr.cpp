#include "mes/signstr.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsExcludedKey(const char* key)
{
    return key && std::strcmp(key, "sign") == 0;
}

// Keyed items first, sorted by key (strcmp compares as unsigned bytes), then keyless items
// in their order. False on a duplicate key or too many items.
bool CollectItems(const cJSON* parent, std::vector<const cJSON*>& table)
{
    size_t keyed = 0;
    for (const cJSON* item = parent->child; item; item = item->next) {
        if (IsExcludedKey(item->string))
            continue;
        if (table.size() >= kMesSignStrMaxItems)
            return false;
        if (!item->string) {
            table.push_back(item);
            continue;
        }
        auto end = table.begin() + static_cast<std::ptrdiff_t>(keyed);
        auto pos = std::lower_bound(table.begin(), end, item->string,
                                    [](const cJSON* a, const char* key) {
                                        return std::strcmp(a->string, key) < 0;
                                    });
        if (pos != end && std::strcmp((*pos)->string, item->string) == 0)
            return false;
        table.insert(pos, item);
        ++keyed;
    }
    return true;
}

bool AppendValue(const cJSON* item, std::string& out)
{
    if (cJSON_IsNumber(item)) {
        out += std::to_string(item->valueint);
        return true;
    }
    if (cJSON_IsString(item)) {
        if (item->valuestring)
            out += item->valuestring;
        return true;
    }
    if (cJSON_IsArray(item) || cJSON_IsObject(item))
        return GetSignStr(item, out);
    return true;  // true, false, null add nothing
}

} // namespace

bool GetSignStr(const cJSON* parent, std::string& out)
{
    std::vector<const cJSON*> table;
    if (!parent || !CollectItems(parent, table))
        return false;
    const size_t levelStart = out.size();
    for (const cJSON* item : table) {
        if (item->string) {
            if (out.size() > levelStart)
                out += '&';
            out += item->string;
            out += '=';
        }
        if (!AppendValue(item, out))
            return false;
    }
    return true;
}

bool BuildSignString(const cJSON* object, std::string& out)
{
    out.clear();
    if (!GetSignStr(object, out))
        return false;
    if (out.size() > kMesSignStrLimit)
        out.resize(kMesSignStrLimit);
    return true;
}
