#pragma once
// The MES client's JSON type without the library's full header (for declarations).
#include <nlohmann/json_fwd.hpp>

using MesJson = nlohmann::ordered_json;
