#pragma once
// The terminal's configuration (0xFB): NUL-terminated key=value items, read as a block and
// looked up by key.
#include "link/commlink.h"

#include <cstdint>
#include <map>
#include <string>

constexpr uint32_t kConfigAnswerCapacity = 4096;
constexpr uint32_t kReadConfigPairsTimeoutMs = 30000;

// Reads the configuration block (the data after code and status) into buffer; *length is the
// capacity on input and the data length on success; a block larger than the capacity gives 255.
int32_t CmdReadConfig(COMM_LINK* link, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs);

// A configuration read on behalf of a job: the link to use, the pairs read (each key once, the
// first occurrence wins) and the error text of a failure.
struct S_GET_TERMINAL {
    COMM_LINK* link = nullptr;
    std::map<std::string, std::string> values;
    std::string errorText;
};

// Reads the configuration over request.link (30000 ms) into request.values; false with
// request.errorText on failure ("查询配置信息失败", or "exception data" for an item without a key).
bool ReadConfigPairs(S_GET_TERMINAL& request);

// Splits a configuration block into request.values; false with "exception data" when an item
// yields no key. Each item gives the key up to its first "=" and the value up to the first
// white space, both at most 255 characters.
bool ParseConfigPairs(const uint8_t* data, uint32_t length, S_GET_TERMINAL& request);

// The value of the first item whose start equals key + "=" (letter case ignored): everything
// after the "=". "N/A" when no item matches or the value is empty.
std::string ConfigValue(const uint8_t* data, uint32_t length, const std::string& key);
