// The simulated chip checks what a real loader relies on. A tool played by hand on the slave
// side of a pseudo-terminal breaks one rule per case; the chip refuses (answer 1) and names the
// breach, and a dialogue that keeps every rule programs the chip.
#include "simchip.h"
#include "simpacket.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The tool's side of the line, written here from the packet layout.
class HandTool {
public:
    HandTool(const std::string& path, speed_t rate)
    {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, rate);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~HandTool() { close(fd_); }

    void Send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void SendPacket(uint8_t step, const std::vector<uint8_t>& payload)
    {
        const size_t length = payload.size() + 2;
        std::vector<uint8_t> p{0x55, step, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
        p.insert(p.end(), payload.begin(), payload.end());
        const uint16_t crc = SimCrc16(p.data(), p.size());
        p.push_back(static_cast<uint8_t>(crc));
        p.push_back(static_cast<uint8_t>(crc >> 8));
        Send(p);
    }
    // The payload of the next chip packet of this step (empty when none came in time).
    std::vector<uint8_t> Receive(uint8_t step, size_t payloadSize)
    {
        std::vector<uint8_t> bytes;
        const size_t total = payloadSize + 6;
        while (bytes.size() < total) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                return {};
            uint8_t b;
            if (read(fd_, &b, 1) == 1 && !(bytes.empty() && b != 0xAA))
                bytes.push_back(b);
        }
        if (bytes[1] != step || SimCrc16(bytes.data(), total - 2) != (bytes[total - 2] | bytes[total - 1] << 8))
            return {};
        return {bytes.begin() + 4, bytes.end() - 2};
    }

private:
    int fd_ = -1;
};

struct SIM_CASE {
    const char* name;
    speed_t rate;
    std::vector<size_t> pieces;   // sizes of the application pieces the tool sends
    bool changeResend;            // the piece asked again comes back altered
    std::string fault;            // the chip's complaint, empty for a good dialogue
};

// Plays the tool through the whole dialogue as far as the chip lets it; last is the chip's last
// answer to the key, information or a piece.
void PlayTool(HandTool& tool, const SIM_CASE& c, uint8_t& last)
{
    tool.Send(std::vector<uint8_t>(10, 0x99));
    const std::vector<uint8_t> handshake = tool.Receive(0x01, 34);
    ASSERT_EQ(handshake.size(), 34u);
    std::vector<uint8_t> key{handshake[0], handshake[1]};
    key.resize(287, 0x11);
    tool.SendPacket(0x02, key);
    const std::vector<uint8_t> keyAnswer = tool.Receive(0x02, 1);
    ASSERT_EQ(keyAnswer.size(), 1u);
    last = keyAnswer[0];
    if (last != 0)
        return;
    size_t total = 0;
    for (size_t size : c.pieces)
        total += size;
    std::vector<uint8_t> info(272, 0);
    for (int i = 0; i < 4; ++i)
        info[8 + i] = static_cast<uint8_t>(total >> (8 * i));
    tool.SendPacket(0x03, info);
    ASSERT_EQ(tool.Receive(0x03, 1), std::vector<uint8_t>{0});
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        const std::vector<uint8_t> piece(c.pieces[i], static_cast<uint8_t>(i));
        tool.SendPacket(0x04, piece);
        std::vector<uint8_t> answer = tool.Receive(0x04, 1);
        ASSERT_EQ(answer.size(), 1u);
        if (answer[0] == 4) {
            std::vector<uint8_t> again = piece;
            if (c.changeResend)
                again[0] ^= 1;
            tool.SendPacket(0x04, again);
            answer = tool.Receive(0x04, 1);
            ASSERT_EQ(answer.size(), 1u);
        }
        last = answer[0];
        if (last != 0)
            return;
    }
    EXPECT_EQ(tool.Receive(0x05, 1), std::vector<uint8_t>{0});
}

class SimChipRules : public testing::TestWithParam<SIM_CASE> {};

TEST_P(SimChipRules, ChipRefusesWhatARealLoaderWould)
{
    const SIM_CASE& c = GetParam();
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    HandTool tool(pty.SlavePath(), c.rate);
    SIM_CHIP_SCRIPT script;
    script.resendPiece = 0;  // the chip asks for the first piece twice
    std::atomic<bool> stop{false};
    SIM_CHIP_RECORD record;
    std::thread chip([&] { SimChip(pty.Master(), script).ServeOne(stop, record); });
    uint8_t last = 0xFF;
    PlayTool(tool, c, last);
    stop = true;
    chip.join();
    EXPECT_EQ(record.fault, c.fault);
    EXPECT_EQ(last, c.fault.empty() ? 0 : 1);
    EXPECT_EQ(record.completed, c.fault.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimChipRules,
    testing::Values(SIM_CASE{"GoodDialogue", B921600, {1024, 1024, 452}, false, ""},
                    SIM_CASE{"LineAtAnotherRate", B115200, {1024}, false, "the line is not at 921600 bit/s"},
                    SIM_CASE{"PiecesOf512", B921600, {512, 512}, false, "piece 0 of 512 bytes, 1024 due"},
                    SIM_CASE{"ShortFirstPiece", B921600, {1000, 24}, false, "piece 0 of 1000 bytes, 1024 due"},
                    SIM_CASE{"ResentPieceChanged", B921600, {1024, 10}, true, "piece 0 changed when sent again"}),
    [](const testing::TestParamInfo<SIM_CASE>& info) { return info.param.name; });

TEST(SimPacket, CrcAndChipPacketAsDescribed)
{
    const std::string check = "123456789";
    EXPECT_EQ(SimCrc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x29B1);
    const std::vector<uint8_t> packet = SimChipPacket(0x04, {0x00});
    ASSERT_EQ(packet.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 5), (std::vector<uint8_t>{0xAA, 0x04, 0x03, 0x00, 0x00}));
    EXPECT_EQ(packet[5] | packet[6] << 8, SimCrc16(packet.data(), 5));
}

} // namespace
