// The simulated terminal's own receiver: what it does with bytes that are not clean frames.
// Other tests trust its transcript, so it must reject exactly what a terminal would and still
// find the good frame behind the bad ones.
#include "link/commlink.h"
#include "link/framecodec.h"
#include "support/tdsim_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Frame(uint16_t sequence, uint8_t type, std::vector<uint8_t> data)
{
    return BuildFrame(sequence, type, data.data(), static_cast<uint32_t>(data.size()));
}

void Append(std::vector<uint8_t>& stream, const std::vector<uint8_t>& bytes)
{
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

TEST(TdsimReceiver, RejectsBadFramesAndAnswersTheGoodOneBehindThem)
{
    for (const char* transport : {"--pty", "--tcp"}) {
        SCOPED_TRACE(transport);
        std::vector<std::string> args{"--quiet", transport};
        if (std::string(transport) == "--tcp")
            args.push_back("127.0.0.1:0");
        TdsimProcess sim(args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        COMM_LINK link;
        sim.InitLink(&link);
        ASSERT_GE(LinkOpen(&link), 0);

        std::vector<uint8_t> stream{0x00, 0xA5, 0xA5, 0x01, 0xFF};    // noise, false starts
        std::vector<uint8_t> badCrc = Frame(1, 0x80, {0xF0});
        badCrc.back() ^= 0xFF;
        Append(stream, badCrc);
        Append(stream, Frame(2, 0x80, {}));                          // zero length
        Append(stream, Frame(3, 0x00, {0xF0}));                      // an answer, not a request
        Append(stream, Frame(4, 0x80, {0xF0}));                      // the good one
        ASSERT_EQ(link.send(link.handle, stream.data(), static_cast<uint32_t>(stream.size())),
                  LINK_OK);

        link.sequence = 4;
        uint8_t answer[64];
        uint32_t length = sizeof(answer);
        ASSERT_EQ(LinkReceiveFrame(&link, answer, &length, 2000), LINK_OK);
        EXPECT_EQ(answer[0], 0xF0);

        nlohmann::json transcript = sim.ReadTranscript();
        ASSERT_EQ(transcript["frames"].size(), 1u);
        EXPECT_EQ(transcript["frames"][0]["sequence"], 4);
        std::vector<std::string> errors;
        for (const auto& error : transcript["errors"])
            errors.push_back(error["error"]);
        // The bytes after the bad-CRC frame's start byte are scanned again and skipped.
        EXPECT_EQ(errors, (std::vector<std::string>{"garbage", "data crc", "garbage",
                                                    "zero length", "frame type"}));
        EXPECT_EQ(transcript["errors"][0]["skipped"], 5);
        EXPECT_EQ(transcript["errors"][2]["skipped"], badCrc.size() - 1);
        EXPECT_EQ(transcript["errors"][3]["sequence"], 2);
        LinkClose(&link);
    }
}

// Faults restricted to one command and to its first request leave everything else alone.
TEST(TdsimFaults, HitOnlyTheChosenCommandUpToTheLimit)
{
    TdsimProcess sim({"--pty", "--quiet", "--negative-first", "--fault-cmd", "0xF7",
                      "--fault-limit", "1"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_GE(LinkOpen(&link), 0);
    const std::vector<std::vector<uint8_t>> requests = {
        {0xF0}, {0xF7, 0x00, 0xC2, 0x01, 0x00}, {0xF7, 0x00, 0xC2, 0x01, 0x00}};
    for (const auto& request : requests) {
        uint8_t answer[64];
        uint32_t length = sizeof(answer);
        EXPECT_EQ(LinkExchange(&link, request.data(), static_cast<uint32_t>(request.size()),
                               answer, &length, 1000, true, nullptr),
                  LINK_OK);
        EXPECT_EQ(answer[0], request[0]);
    }
    nlohmann::json frames = sim.Frames();
    ASSERT_EQ(frames.size(), 4u);
    const std::vector<std::string> commands{"0xF0", "0xF7", "0xF7", "0xF7"};
    const std::vector<int> sequences{1, 2, 2, 3};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]["command"], commands[i]) << i;
        EXPECT_EQ(frames[i]["sequence"], sequences[i]) << i;
        EXPECT_EQ(frames[i]["faults"].size(), i == 1 ? 1u : 0u) << i;
    }
    LinkClose(&link);
}

} // namespace
