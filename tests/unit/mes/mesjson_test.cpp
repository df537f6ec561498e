// The MES client's JSON: requests must go out byte for byte as before (compact, members in the
// order added, strings escaped the way the MES side reads them), and answers are read with
// the lookups and checks the exchange relies on.
#include "mes/mesanswer.h"
#include "mes/mesjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MesJson, RequestTextIsCompactInOrderAndEscapedOnlyWhereNeeded)
{
    MesJson data = MesJson::object();
    AddMember(data, "sn", std::string("S\"1\\\n\t\x01/\xC3\xA9\x7F"));
    AddMember(data, "posSn", "");
    MesJson request = MesJson::object();
    AddMember(request, "customerId", "F01");
    AddMember(request, "token", "T01");
    AddMember(request, "dataType", "snDown");
    // Assigning through operator[] puts "data" after the three members added with AddMember, so
    // both ways of adding keep insertion order.
    request["data"] = MesJson::array({data});
    // Written by hand as the MES side has always received it.
    EXPECT_EQ(PrintJsonCompact(request),
              "{\"customerId\":\"F01\",\"token\":\"T01\",\"dataType\":\"snDown\","
              "\"data\":[{\"sn\":\"S\\\"1\\\\\\n\\t\\u0001/\xC3\xA9\x7F\",\"posSn\":\"\"}]}");
    // Empty containers print with no whitespace inside.
    EXPECT_EQ(PrintJsonCompact(MesJson::object()), "{}");
    EXPECT_EQ(PrintJsonCompact(MesJson::array()), "[]");
}

TEST(MesJson, MemberTextsEndAtTheirFirstNul)
{
    MesJson object = MesJson::object();
    // The explicit lengths keep the embedded NULs in both strings, and the expected output shows
    // key and value each cut at the NUL.
    AddMember(object, std::string("k\0ey", 4), std::string("va\0lue", 6));
    EXPECT_EQ(PrintJsonCompact(object), "{\"k\":\"va\"}");
}

TEST(MesJson, ParseFlagsRepeatedKeysAndRefusesWhatIsNotJson)
{
    struct Case {
        const char* text;
        bool parses;
        bool duplicate;
    };
    // A key counts as a duplicate only when it repeats inside one object, at any depth; the same
    // key in sibling or nested objects does not. Surrounding whitespace, CRLF included, is
    // accepted; HTML, empty text and truncated text give no document.
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true, false},
        {R"({"a":1,"a":2})", true, true},
        {R"({"x":[{"a":1},{"a":2}]})", true, false},
        {R"({"x":[{"a":1,"a":2}]})", true, true},
        {" {\"a\":1}\r\n", true, false},
        {"<html>busy</html>", false, false},
        {"", false, false},
        {R"({"a":)", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<MesDocument> document = ParseMesJson(c.text);
        ASSERT_EQ(document.has_value(), c.parses);
        if (document) {
            EXPECT_EQ(document->duplicateKeys, c.duplicate);
        }
    }
}

TEST(MesJson, LookupIgnoresLetterCaseAndTakesTheFirstMatch)
{
    // "token" matches "Token" before "TOKEN", so the first member in document order wins. An empty
    // string, a number and an absent key each give nullptr.
    const std::optional<MesDocument> answer = ParseMesJson(R"({"Token":"t1","TOKEN":"t2","empty":"","n":5})");
    ASSERT_TRUE(answer);
    ASSERT_NE(JsonNonEmptyString(answer->root, "token"), nullptr);
    EXPECT_EQ(*JsonNonEmptyString(answer->root, "token"), "t1");
    EXPECT_EQ(JsonNonEmptyString(answer->root, "empty"), nullptr);
    EXPECT_EQ(JsonNonEmptyString(answer->root, "n"), nullptr);
    EXPECT_EQ(JsonNonEmptyString(answer->root, "missing"), nullptr);
}

TEST(MesJson, AnswerFieldChecks)
{
    struct Case {
        const char* text;
        std::string error;
    };
    // An empty error means the answer is accepted. The raw text is passed as well because the
    // parse failure and the non-integer code quote it. A string "0" counts as no respCode at all.
    // The factory named in two errors is the expected "F1" passed in, since those answers carry no
    // customerId.
    const Case cases[] = {
        {R"({"respCode":0,"customerId":"F1"})", ""},
        {R"({"RESPCODE":0,"CustomerId":"F1"})", ""},
        {"busy", "Failed to cJSON_Parse(), data: busy"},
        {R"({"respCode":"0","customerId":"F1"})", "Not get node: respCode"},
        {R"({"respCode":12,"respMsg":"no such sn"})", "MES respone error, Factory: F1, errMsg: \nno such sn"},
        {R"({"respCode":0.5})", "MES respone error, Factory: F1, data: \n{\"respCode\":0.5}"},
        {R"({"respCode":0})", "Not get node: customerId"},
        {R"({"respCode":0,"customerId":"F2"})", "CustomerID not equal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckMesAnswerFields(c.text, ParseMesJson(c.text), "F1"), c.error);
    }
}

TEST(MesJson, GetDataEntriesAreTheRetObjStringsWithoutTheirLeadingF)
{
    // Only string members are kept. respCode and sign are dropped, and a leading F is removed
    // where present (FSN to SN, Fmodel to model) while "x" stays as it is. Each entry is key=value
    // followed by a NUL: 7 + 8 + 4 = 19 bytes.
    const std::optional<MesDocument> answer =
        ParseMesJson(R"({"retObj":{"FSN":"123","respCode":"0","Fmodel":"A","n":7,"sign":"s","x":"y"}})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(MesRetObjEntries(answer->root), std::string("SN=123\0model=A\0x=y\0", 19));
    // When retObj is an array the result is empty. The optional is dereferenced directly because
    // this text parses.
    EXPECT_EQ(MesRetObjEntries(ParseMesJson(R"({"retObj":[1]})")->root), "");
}

} // namespace
