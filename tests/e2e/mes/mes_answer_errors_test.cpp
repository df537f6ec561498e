// Faulty, foreign and oversized MES answers: each gives its error text, layered outermost
// first, and nothing is accepted that the factory's key did not sign.
#include "mes_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

std::string Url(unsigned port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/platform/mes/" + path;
}

// The two outermost layers that every token failure carries, outermost first.
const std::string kTokenLayers = "Failed to GetToken()\nFailed to SignSendAndGetData(getToken)\n";

// A loopback port that nothing listens on.
unsigned ClosedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port. The socket never listens and is
    // closed, so connecting to the returned port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

TEST_F(MesTest, FaultyAnswersGiveLayeredErrors)
{
    struct Case {
        const char* mode;      // request=mode for the server
        std::string expected;  // text, or its beginning when `prefix`; {port} is filled in
        bool prefix;
        std::string tail;  // the text must also end with this
    };
    // Inner errors from a request follow a "Req URL [...]" line and a blank line; the token
    // request also has the two token layers in front.
    const std::string tokenReq = kTokenLayers + "Req URL [{token}]\n\n";
    const std::string checkReq = "Req URL [{check}]\n\n";
    const std::vector<Case> cases = {
        {"getToken=error", tokenReq + "MES respone error, Factory: F01, errMsg: \norder closed",
         false, ""},
        {"getToken=error-nomsg",
         tokenReq + "MES respone error, Factory: F01, data: \n{\"respCode\":7,\"customerId\":\"F01\","
                    "\"sign\":\"",
         true, "\"}"},
        {"getToken=foreign", tokenReq + "CustomerID not equal", false, ""},
        {"getToken=noresult", "Failed to GetToken()\nNot get node : token", false, ""},
        {"getToken=nosign", tokenReq + "Failed to CheckSignData()\nNot get node: sign", false, ""},
        {"getToken=notjson", tokenReq + "Failed to cJSON_Parse(), data: <html>busy</html>", false,
         ""},
        {"getToken=huge",
         tokenReq + "Failed to curl_easy_perform(), reqUrl: {token}, timeout:", true,
         "ms, Error: Failed writing received data to disk/application"},
        {"checkData=error", checkReq + "MES respone error, Factory: F01, errMsg: \norder closed",
         false, ""},
        {"checkData=foreign", checkReq + "CustomerID not equal", false, ""},
        {"checkData=badsign", checkReq + "Failed to CheckSignData()\nFailed to ssl_rsa_verify()\r\n",
         true, ""},
        {"checkData=capsign", checkReq + "Failed to CheckSignData()\nFailed to ssl_rsa_verify()\r\n",
         true, ""},
        {"checkData=nosign", checkReq + "Failed to CheckSignData()\nNot get node: sign", false, ""},
        {"checkData=notjson", checkReq + "Failed to cJSON_Parse(), data: <html>busy</html>", false,
         ""},
        {"checkData=huge", checkReq + "Failed to curl_easy_perform(), reqUrl: {check}, timeout:",
         true, "ms, Error: Failed writing received data to disk/application"},
        {"checkData=noresult", "Not get node: MesOrderId", false, ""},
    };
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string mode = c.mode;
        const size_t equals = mode.find('=');
        // "getToken=huge" splits at '=' into the key "getToken" and the value "huge" for
        // Configure.
        ASSERT_TRUE(server_->Configure({{mode.substr(0, equals), mode.substr(equals + 1)}}));
        std::string expected = c.expected;
        // Every {token} or {check} is replaced by the full endpoint URL at the running server's
        // port.
        for (auto [name, path] : {std::pair{"{token}", "getToken"}, {"{check}", "checkData"}})
            for (size_t at; (at = expected.find(name)) != std::string::npos;)
                expected.replace(at, std::strlen(name), Url(server_->Port(), path));
        auto client = ReadyClient();
        std::string orderId = "stale";
        // orderId starts as "stale", so the check below shows that the client clears it on
        // failure.
        const std::string error = client->DataCheck({{"sn", "S01"}}, orderId);
        if (c.prefix)
            EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        else
            EXPECT_EQ(error, expected);
        // An empty tail always matches.
        EXPECT_TRUE(error.size() >= c.tail.size() &&
                    error.compare(error.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
            << error;
        EXPECT_EQ(orderId, "");
        // Requests build up across cases, and every one of them must have passed the server's
        // verification.
        for (const auto& r : server_->Requests())
            EXPECT_TRUE(r["verified"]) << r.dump();
    }
}

TEST_F(MesTest, ServerDownIsReportedAtOnce)
{
    const unsigned port = ClosedPort();
    // Settings for Factory F01 that point at the closed port.
    WriteSettings("Factory=F01\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\n");
    auto client = ReadyClient();
    const std::string error = client->UploadPCBA("PN-1", "x");
    const std::string url = Url(port, "getToken");
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(error.rfind(kTokenLayers + "Req URL [" + url + "]\n\nFailed to curl_easy_perform(), "
                                                          "reqUrl: " + url + ", timeout:",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("ms, Error: Couldn't connect to server"), std::string::npos) << error;
    // The elapsed time reported in the error must be under 1000 ms, so the refusal is reported at
    // once rather than after a timeout.
    EXPECT_LT(ElapsedMsInError(error), 1000);
}
