#pragma once
#include <cjson/cJSON.h>

#include <memory>
#include <string>

// Owning handles for cJSON trees and printed texts.
struct CJsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

// Compact JSON text of an item; empty when printing fails (out of memory).
inline std::string PrintJsonCompact(const cJSON* item)
{
    char* text = cJSON_PrintUnformatted(item);
    if (!text)
        return {};
    std::string result(text);
    cJSON_free(text);
    return result;
}

// The member's text when it is a non-empty string (key compared ignoring case), else nullptr.
inline const char* JsonNonEmptyString(const cJSON* object, const char* key)
{
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsString(item) || !item->valuestring || !*item->valuestring)
        return nullptr;
    return item->valuestring;
}
