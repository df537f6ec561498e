// The HTTP layer on its own: the answer buffer keeps one byte for its terminator, and the
// content type falls back to text/html.
#include "mes_fixture.h"

#include "mes/meshttpclient.h"

#include <cstring>

TEST_F(MesTest, AnswerBufferLimit)
{
    struct Case {
        uint32_t capacity;
        uint32_t answerBytes;
        bool accepted;
    };
    // An answer is accepted only when it is smaller than the capacity: 1024 takes 1023 bytes but
    // not 1024, because one byte is kept for the terminator. Capacity 10 behaves like 1024, and
    // 0x40000 (262144) takes 262143.
    const std::vector<Case> cases = {
        {1024, 1023, true},   {1024, 1024, false},    {10, 1023, true},
        {10, 1024, false},    {0x40000, 0x3FFFF, true}, {0x40000, 0x40000, false},
    };
    StartServer();
    const std::string base = "http://127.0.0.1:" + std::to_string(server_->Port());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.answerBytes));
        MesHttpClient http;
        ASSERT_EQ(http.Open(c.capacity, base, 2, 2, true), "");
        std::string error;
        const bool ok =
            http.Post("/raw/" + std::to_string(c.answerBytes), nullptr, "{}", error);
        EXPECT_EQ(ok, c.accepted) << error;
        if (c.accepted) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(http.ReceivedLength(), c.answerBytes);
            // strlen equal to the byte count shows the answer ends right after the received bytes.
            EXPECT_EQ(std::strlen(http.Answer()), c.answerBytes);
        } else {
            EXPECT_NE(error.find("Error: Failed writing received data to disk/application"),
                      std::string::npos)
                << error;
        }
    }
    auto requests = server_->Requests();
    // Rejected answers still count, since each case sends one request.
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0]["contentType"], "text/html");
}
