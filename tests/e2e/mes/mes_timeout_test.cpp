// Time limits: 2 s for the token request, 5 s in all for the data request. A silent server
// costs no more than that, and the error says how long the attempt took.
#include "mes_fixture.h"

#include <chrono>

namespace {

// Whole milliseconds since start on the steady clock, which wall-clock changes cannot move.
long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

} // namespace

TEST_F(MesTest, SilentTokenRequestTimesOutAfterTwoSeconds)
{
    // GetData first asks for a token, and the server never answers that request.
    StartServer({"--mode", "getToken=silent"});
    auto client = ReadyClient();
    const auto start = std::chrono::steady_clock::now();
    std::string entries;
    const std::string error = client->GetData("S01", entries);
    const long wallMs = MillisecondsSince(start);

    const std::string url =
        "http://127.0.0.1:" + std::to_string(server_->Port()) + "/platform/mes/getToken";
    // The error nests from GetToken through SignSendAndGetData down to the curl failure for the
    // token URL.
    EXPECT_EQ(error.rfind("Failed to GetToken()\nFailed to SignSendAndGetData(getToken)\nReq URL [" +
                              url + "]\n\nFailed to curl_easy_perform(), reqUrl: " + url +
                              ", timeout:",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("ms, Error: Timeout was reached"), std::string::npos) << error;
    // The time in the error must sit near 2 s: at least 1950 ms, under 3000 ms.
    const long reportedMs = ElapsedMsInError(error);
    EXPECT_GE(reportedMs, 1950) << error;
    EXPECT_LT(reportedMs, 3000) << error;
    // The reported time cannot exceed the wall time measured around the whole call.
    EXPECT_LE(reportedMs, wallMs);
    // Only the token request arrived; no data request followed the failure.
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(MesTest, DataRequestMayTakeLongerThanTheTokenRequest)
{
    // A 3000 ms delay exceeds the 2 s token limit but not the 5 s data limit, so it must succeed.
    StartServer({"--mode", "posData=slow:3000"});
    auto client = ReadyClient();
    EXPECT_EQ(client->PosData("SN=S01", 6, "fileDown"), "");
}

TEST_F(MesTest, SilentDataRequestTimesOutAfterFiveSeconds)
{
    StartServer({"--mode", "uploadPCBA=silent"});
    auto client = ReadyClient();
    const std::string error = client->UploadPCBA("PN-1", "x");
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server_->Port()) + "/platform/mes/uploadPCBA";
    EXPECT_EQ(error.rfind("Req URL [" + url + "]\n\nFailed to curl_easy_perform(), reqUrl: " + url +
                              ", timeout:",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("ms, Error: Timeout was reached"), std::string::npos) << error;
    const long reportedMs = ElapsedMsInError(error);
    // At least 4950 ms and under 6500 ms, around the 5 s data limit.
    EXPECT_GE(reportedMs, 4950) << error;
    EXPECT_LT(reportedMs, 6500) << error;
}
