#pragma once
#include <cjson/cJSON.h>

#include <memory>
#include <string>

// The headless commands' JSON output, still built with cJSON (the MES client in the core reads
// and writes its JSON through nlohmann-json). Owning handles for cJSON trees and printed texts.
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
