// What the MES client puts on the wire for each operation, checked by a real server that
// verifies every signature with the tool's public key and signs its answers.
#include "mes_fixture.h"

#include <functional>

using nlohmann::ordered_json;

namespace {

// ordered_json keeps members in insertion order, so the keys come back in the order they were
// sent.
std::vector<std::string> Keys(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

std::string BaseUrl(unsigned port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/platform/mes/";
}

} // namespace

TEST_F(MesTest, CheckDataSignsTheDocumentedStringAndReturnsTheOrderId)
{
    StartServer({"--token", "T01", "--order-id", "MO-42"});
    auto client = ReadyClient();
    // "stale" proves the out-parameter is overwritten with the server's order id.
    std::string orderId = "stale";
    EXPECT_EQ(client->DataCheck({{"sn", "S01"}, {"posSn", "P01"}, {"batterySn", "B01"}}, orderId),
              "");
    EXPECT_EQ(orderId, "MO-42");

    auto requests = server_->Requests();
    // Exactly two requests: the token first, then the data request.
    ASSERT_EQ(requests.size(), 2u);
    const auto& token = requests[0];
    EXPECT_EQ(token["path"], "/platform/mes/getToken");
    EXPECT_TRUE(token["verified"]);
    // The token request signs only customerId.
    EXPECT_EQ(token["signString"], "customerId=F01");
    EXPECT_EQ(Keys(ordered_json::parse(token["body"].get<std::string>())),
              (std::vector<std::string>{"customerId", "sign"}));

    const auto& check = requests[1];
    EXPECT_EQ(check["path"], "/platform/mes/checkData");
    EXPECT_EQ(check["contentType"], "application/json");
    EXPECT_TRUE(check["verified"]);
    // Sign string members are in name order (customerId, data, dataType, token); inside data the
    // entries are also sorted, so the input order sn, posSn, batterySn becomes
    // batterySn=B01&posSn=P01&sn=S01.
    EXPECT_EQ(check["signString"],
              "customerId=F01&data=batterySn=B01&posSn=P01&sn=S01&dataType=snDown&token=T01");
    const std::string body = check["body"];
    // Any space, newline or tab in the body means it was pretty-printed.
    EXPECT_EQ(body.find_first_of(" \n\t"), std::string::npos) << "body printed compactly: " << body;
    // The body uses another order than the sign string: customerId, token, dataType, data, then
    // sign.
    EXPECT_EQ(body.rfind(R"({"customerId":"F01","token":"T01","dataType":"snDown",)"
                         R"("data":[{"batterySn":"B01","posSn":"P01","sn":"S01"}],"sign":")",
                         0),
              0u)
        << body;
}

TEST_F(MesTest, EachOperationSendsItsRequestShape)
{
    struct Case {
        const char* name;
        std::function<std::string(CMesCheck&)> operation;
        const char* path;
        std::vector<std::string> bodyKeys;
        const char* dataType;  // nullptr: no dataType member
        ordered_json data;     // the one element of "data"
    };
    const std::vector<std::string> withType = {"customerId", "token", "dataType", "data", "sign"};
    const std::vector<std::string> withoutType = {"customerId", "token", "data", "sign"};
    // NUL-separated key=value entries; sizeof - 1 drops only the array's own terminator. Expected
    // data shows "BATTERYSN=" kept with an empty value and "noequals" dropped.
    static const char snDownBlock[] = "UMSCODE=U1\0SIMID=8986\0CUPKey=Y\0BATTERYSN=\0noequals\0";
    // The last entry has no NUL after it and must still be read.
    static const char fileDownBlock[] = "SN=S01\0PKG_NAME=app.pkg\0PKG_HASH=ab12";  // last unended
    const std::vector<Case> cases = {
        {"snDown carries the pos SN first, then F-prefixed entries",
         [](CMesCheck& c) {
             c.SetPosSn("P77");
             // Expected: posSn first, then each key with an F put in front, e.g. UMSCODE=U1
             // becomes FUMSCODE: "U1".
             return c.PosData(snDownBlock, sizeof snDownBlock - 1, "snDown");
         },
         "posData", withType, "snDown",
         {{"posSn", "P77"}, {"FUMSCODE", "U1"}, {"FSIMID", "8986"}, {"FCUPKey", "Y"},
          {"FBATTERYSN", ""}}},
        {"snDown after the pos SN was cleared",
         [](CMesCheck& c) {
             c.SetPosSn("P77");
             // SetPosSn() with no argument leaves posSn as an empty string, yet the member is
             // still sent.
             c.SetPosSn();
             // 10 is exactly the length of "UMSCODE=U1".
             return c.PosData("UMSCODE=U1", 10, "snDown");
         },
         "posData", withType, "snDown", {{"posSn", ""}, {"FUMSCODE", "U1"}}},
        {"fileDown has no pos SN",
         [](CMesCheck& c) {
             c.SetPosSn("P77");
             // fileDown sends no posSn even though one is set.
             return c.PosData(fileDownBlock, sizeof fileDownBlock - 1, "fileDown");
         },
         "posData", withType, "fileDown",
         {{"FSN", "S01"}, {"FPKG_NAME", "app.pkg"}, {"FPKG_HASH", "ab12"}}},
        {"getData sends the serial number only",
         [](CMesCheck& c) {
             std::string entries;
             return c.GetData("S01", entries);
         },
         "getData", withoutType, nullptr, {{"sn", "S01"}}},
        {"uploadPCBA sends process number and test items",
         [](CMesCheck& c) { return c.UploadPCBA("PN-1", "KEY:PASS;LCD:FAIL"); }, "uploadPCBA",
         withoutType, nullptr, {{"processNo", "PN-1"}, {"testItems", "KEY:PASS;LCD:FAIL"}}},
        {"quotes in a value cannot add members",
         [](CMesCheck& c) {
             std::string orderId;
             // The quotes must stay inside the single sn value rather than close it and add an "x"
             // member.
             return c.DataCheck({{"sn", R"(S"01","x":"y)"}}, orderId);
         },
         "checkData", withType, "snDown", {{"sn", R"(S"01","x":"y)"}}},
        {"UTF-8 text passes unchanged",
         [](CMesCheck& c) { return c.UploadPCBA("工序1", "按键:通过"); }, "uploadPCBA",
         withoutType, nullptr, {{"processNo", "工序1"}, {"testItems", "按键:通过"}}},
    };
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the answer modes and clears the log, so each case sees only its own two requests.
        ASSERT_TRUE(server_->Configure({}));
        // A new client per case, so each case begins with its own getToken.
        auto client = ReadyClient();
        EXPECT_EQ(c.operation(*client), "");
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0]["path"], "/platform/mes/getToken");
        EXPECT_EQ(requests[1]["path"], std::string("/platform/mes/") + c.path);
        for (const auto& r : requests)
            EXPECT_TRUE(r["verified"]) << r.dump();
        auto body = ordered_json::parse(requests[1]["body"].get<std::string>());
        EXPECT_EQ(Keys(body), c.bodyKeys);
        if (c.dataType) {
            EXPECT_EQ(body["dataType"], c.dataType);
        }
        // data must be an array holding exactly the one expected object.
        EXPECT_EQ(body["data"], ordered_json::array({c.data})) << body["data"].dump();
    }
}

TEST_F(MesTest, GetDataReturnsTheStringMembersOfRetObj)
{
    using namespace std::string_literals;
    struct Case {
        const char* retObj;
        std::string entries;
    };
    // Worked example for the first case: FSN "123" becomes SN=123 and Fmodel becomes model=A, each
    // followed by NUL; respCode and, below, respMsg do not appear. {} and a non-object both give
    // empty entries with success.
    const std::vector<Case> cases = {
        {R"({"FSN":"123","respCode":"0","Fmodel":"A"})", "SN=123\0model=A\0"s},
        // Non-strings are skipped; one leading F goes; "sign" is excluded exactly, "Sign" is not.
        {R"({"count":5,"FFW":"v1","Fx":{"a":"b"},"sign":"s","Sign":"S","F":"bare","respMsg":"m"})",
         "FW=v1\0Sign=S\0=bare\0"s},
        {R"({})", ""s},
        {R"("not an object")", ""s},
    };
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retObj);
        ASSERT_TRUE(server_->Configure({}, c.retObj));
        auto client = ReadyClient();
        // "stale" shows entries is replaced, even with nothing when retObj has no usable members.
        std::string entries = "stale";
        EXPECT_EQ(client->GetData("S01", entries), "");
        EXPECT_EQ(entries, c.entries);
    }
}

TEST_F(MesTest, ValuesAboveTheSignStringLimitAreStillAccepted)
{
    // The signature covers the first 2047 bytes of the sign string; both sides cut alike.
    StartServer();
    auto client = ReadyClient();
    // 5000 bytes in testItems push the sign string far beyond the limit.
    EXPECT_EQ(client->UploadPCBA("PN-1", std::string(5000, 'k')), "");
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1]["verified"]);
    // The logged sign string is cut to exactly 2047 bytes, yet the signature was verified.
    EXPECT_EQ(requests[1]["signString"].get<std::string>().size(), 2047u);
}

TEST_F(MesTest, AFailedOperationLeavesTheClientUsable)
{
    StartServer({"--mode", "checkData=error"});
    auto client = ReadyClient();
    std::string orderId;
    // The error holds the request URL, a blank line, then the factory and the server's message.
    EXPECT_EQ(client->DataCheck({{"sn", "S01"}}, orderId),
              "Req URL [" + BaseUrl(server_->Port()) +
                  "checkData]\n\nMES respone error, Factory: F01, errMsg: \norder closed");
    std::string entries;
    // The same client must work again after the error, with the server's default retObj.
    EXPECT_EQ(client->GetData("S01", entries), "");
    // The explicit length 15 keeps the embedded NULs: 6 for "SN=S01", 1 NUL, 7 for "model=A", 1
    // NUL.
    EXPECT_EQ(entries, std::string("SN=S01\0model=A\0", 15));
}
