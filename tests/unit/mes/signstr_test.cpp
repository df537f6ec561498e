// The text that MES signatures cover. Both ends must build it byte for byte alike.
#include "mes/mesjson.h"
#include "mes/signstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// When expected is empty, only the returned flag is checked.
struct SignCase {
    const char* name;
    std::string json;
    bool ok;
    std::string expected;
};

// Builds an object of count members with distinct keys k1000, k1001 and so on, each set to 1, so
// no key repeats.
std::string ManyMembers(int count)
{
    std::string json = "{";
    for (int i = 0; i < count; ++i)
        json += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":1";
    return json + "}";
}

} // namespace

TEST(SignStr, Rules)
{
    // From these rules: members are sorted by unsigned bytes and joined as key=value with &. Array
    // elements are concatenated. Nested objects are inlined with their own separators. Numbers are
    // truncated toward zero and clamped to the 32-bit int range, so 3e10 gives 2147483647. true,
    // false, null and empty containers give empty values. Only the exact key "sign" is dropped, at
    // any depth. Duplicates fail, and so do more than 600 members, not counting sign.
    const std::vector<SignCase> cases = {
        {"checkData request",
         R"({"customerId":"F01","token":"T01","dataType":"snDown",)"
         R"("data":[{"batterySn":"B01","posSn":"P01","sn":"S01"}]})",
         true, "customerId=F01&data=batterySn=B01&posSn=P01&sn=S01&dataType=snDown&token=T01"},
        {"members sorted", R"({"b":"2","a":"1"})", true, "a=1&b=2"},
        {"array elements joined without separator", R"({"k":["x","y"]})", true, "k=xy"},
        {"top-level array", R"(["x","y"])", true, "xy"},
        {"objects inside an array restart their separator", R"({"k":[{"b":1,"a":2},{"c":3}]})",
         true, "k=a=2&b=1c=3"},
        {"nested object", R"({"z":{"y":"1","x":"2"},"a":"0"})", true, "a=0&z=x=2&y=1"},
        {"prefix sorts first", R"({"dataType":"t","data":"d"})", true, "data=d&dataType=t"},
        {"unsigned byte order", "{\"\xC3\xA9\":\"e\",\"z\":\"z\",\"A\":\"a\"}", true,
         "A=a&z=z&\xC3\xA9=e"},
        {"numbers as integers", R"({"a":1.9,"b":-1.9,"c":3e10,"d":-3e10,"e":0})", true,
         "a=1&b=-1&c=2147483647&d=-2147483648&e=0"},
        {"values that add nothing", R"({"a":true,"b":false,"c":null,"d":[],"e":{},"f":""})", true,
         "a=&b=&c=&d=&e=&f="},
        {"strings raw, no quotes or escapes", R"({"q":"say \"hi\" & go=1\\"})", true,
         "q=say \"hi\" & go=1\\"},
        {"sign left out by exact key", R"({"sign":"x","Sign":"y","a":"1"})", true,
         "Sign=y&a=1"},
        {"nested sign left out too", R"({"a":{"sign":"x","b":"1"}})", true, "a=b=1"},
        {"duplicate key", R"({"a":"1","a":"2"})", false, ""},
        {"duplicate key nested", R"({"x":[{"a":"1","a":"2"}]})", false, ""},
        {"600 members", ManyMembers(600), true, ""},
        {"601 members", ManyMembers(601), false, ""},
        {"601 members counting sign", ManyMembers(600).insert(1, "\"sign\":\"s\","), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MesDocument> root = ParseMesJson(c.json);
        ASSERT_TRUE(root) << c.json;
        std::string out;
        EXPECT_EQ(BuildSignString(*root, out), c.ok);
        // An empty expected marks a case where only the member count matters.
        if (c.ok && !c.expected.empty()) {
            EXPECT_EQ(out, c.expected);
        }
    }
}

TEST(SignStr, CutAt2047Bytes)
{
    struct Case {
        size_t valueLength;
        size_t expectedLength;
    };
    // "a=" plus the value: 2047 bytes fit exactly, anything longer is cut.
    for (const Case c : {Case{2045, 2047}, Case{2046, 2047}, Case{5000, 2047}, Case{10, 12}}) {
        SCOPED_TRACE(c.valueLength);
        const std::string value(c.valueLength, 'v');
        // The root is built in code rather than parsed, so BuildSignString is given a MesJson
        // here.
        MesJson root = MesJson::object();
        root["a"] = value;
        std::string out;
        ASSERT_TRUE(BuildSignString(root, out));
        EXPECT_EQ(out, ("a=" + value).substr(0, c.expectedLength));
    }
}

TEST(SignStr, AppendsToTheCallersText)
{
    const std::optional<MesDocument> root = ParseMesJson(R"({"b":"2","a":"1"})");
    ASSERT_TRUE(root);
    std::string out = "prefix:";
    // GetSignStr appends to out instead of replacing it, and it takes the parsed root value rather
    // than the document.
    ASSERT_TRUE(GetSignStr(root->root, out));
    EXPECT_EQ(out, "prefix:a=1&b=2");
}
