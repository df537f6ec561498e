#include "commands/configinfo.h"

#include <gtest/gtest.h>

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

struct PairsCase {
    std::string data;
    bool ok;
    std::map<std::string, std::string> values;
    const char* error;
};

TEST(ParseConfigPairs, Cases)
{
    using namespace std::string_literals;
    const PairsCase cases[] = {
        {"SN=123\0CUPKey=Y\0"s, true, {{"SN", "123"}, {"CUPKey", "Y"}}, ""},
        {"SN=12 34\0"s, true, {{"SN", "12"}}, ""},                 // value ends at white space
        {"SN=1\0SN=2\0"s, true, {{"SN", "1"}}, ""},                // the first occurrence wins
        {"SN=\0TYPE=Q7\0"s, true, {{"SN", ""}, {"TYPE", "Q7"}}, ""},
        {"SN=5\0TYPE=Q7"s, true, {{"SN", "5"}, {"TYPE", "Q7"}}, ""},   // last item without NUL
        {"\0SN=123\0"s, false, {}, "exception data"},             // starts with a NUL
        {"SN=1\0=x\0TYPE=Q7\0"s, false, {{"SN", "1"}}, "exception data"},   // no key: walk ends
        {""s, true, {}, ""},
    };
    for (const PairsCase& c : cases) {
        S_GET_TERMINAL request;
        EXPECT_EQ(ParseConfigPairs(Bytes(c.data), Size(c.data), request), c.ok);
        EXPECT_EQ(request.values, c.values);
        EXPECT_EQ(request.errorText, c.error);
    }
}

TEST(ParseConfigPairs, KeysAndValuesAreCutAt255Characters)
{
    const std::string data = "K=" + std::string(300, 'v') + std::string(1, '\0');
    S_GET_TERMINAL request;
    ASSERT_TRUE(ParseConfigPairs(Bytes(data), Size(data), request));
    EXPECT_EQ(request.values.at("K"), std::string(255, 'v'));
}

struct ValueCase {
    std::string data;
    const char* key;
    const char* expected;
};

TEST(ConfigValue, Cases)
{
    using namespace std::string_literals;
    const std::string block = "TYPE=Q7\0SN=00000612345678\0wmac=AA:BB\0EMPTY=\0NAME=a b c\0"s;
    const ValueCase cases[] = {
        {block, "SN", "00000612345678"},
        {block, "sn", "00000612345678"},       // letter case ignored
        {block, "WMAC", "AA:BB"},
        {block, "NAME", "a b c"},              // the whole rest of the item
        {block, "EMPTY", "N/A"},               // empty value
        {block, "CUPKey", "N/A"},              // missing
        {block, "S", "N/A"},                   // a key is matched with its "="
        {"SN=\0SN=2\0"s, "SN", "N/A"},         // the first match decides, even when empty
        {"SN=7"s, "SN", "7"},                  // no final NUL
        {""s, "SN", "N/A"},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(ConfigValue(Bytes(c.data), Size(c.data), c.key), c.expected) << c.key;
}

TEST(ConfigValue, StaysInsideTheGivenLength)
{
    using namespace std::string_literals;
    const std::string data = "A=1\0SN=9\0"s;
    EXPECT_EQ(ConfigValue(Bytes(data), 4, "SN"), "N/A");
    EXPECT_EQ(ConfigValue(Bytes(data), 7, "SN"), "N/A");   // the item is cut to "SN="
    EXPECT_EQ(ConfigValue(Bytes(data), 8, "SN"), "9");     // "SN=9" without its NUL
}

} // namespace
