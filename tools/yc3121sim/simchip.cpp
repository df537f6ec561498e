#include "simchip.h"

#include "boot/yc3121packet.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPacketTimeoutMs = 3000;
constexpr uint8_t kWake = 0x99;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

} // namespace

bool SimChip::ReadByte(uint8_t& byte, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop_->load()) {
        ssize_t n = read(fd_, &byte, 1);
        if (n == 1)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no one holds the port
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
    return false;
}

bool SimChip::ReadPacket(Packet& packet, int timeoutMs)
{
    uint8_t byte = 0;
    do {
        if (!ReadByte(byte, timeoutMs))
            return false;
    } while (byte != kYc3121ToolType);
    const auto firstByte = Clock::now();
    if (!ReadPacketBody(packet, timeoutMs))
        return false;
    PaceLine(firstByte, packet.payload.size() + 6);
    return true;
}

// With an emulated line, bytes are only through once their wire time has passed since start.
void SimChip::PaceLine(Clock::time_point start, size_t bytes) const
{
    if (script_.lineRate == 0)
        return;
    const auto wire = std::chrono::microseconds(bytes * 10 * 1000000 / script_.lineRate);
    std::this_thread::sleep_until(start + wire);
}

// The rest of a tool packet whose type byte was read.
bool SimChip::ReadPacketBody(Packet& packet, int timeoutMs)
{
    std::vector<uint8_t> bytes{kYc3121ToolType};
    uint8_t byte = 0;
    for (int i = 0; i < 3; ++i) {
        if (!ReadByte(byte, timeoutMs))
            return false;
        bytes.push_back(byte);
    }
    const size_t length = size_t{bytes[2]} | size_t{bytes[3]} << 8;
    if (length < 2)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (!ReadByte(byte, timeoutMs))
            return false;
        bytes.push_back(byte);
    }
    const size_t crcAt = bytes.size() - 2;
    const uint16_t crc = static_cast<uint16_t>(bytes[crcAt] | bytes[crcAt + 1] << 8);
    if (Crc16CcittFalse(bytes.data(), crcAt) != crc)
        return false;
    packet.step = bytes[1];
    packet.payload.assign(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(crcAt));
    return true;
}

void SimChip::SendPacket(uint8_t step, const std::vector<uint8_t>& payload)
{
    PaceLine(Clock::now(), payload.size() + 6);
    WriteAll(fd_, Yc3121BuildPacket(kYc3121ChipType, step, payload.data(), payload.size()));
}

void SimChip::Answer(uint8_t step, uint8_t code)
{
    SendPacket(step, {code});
}

// The scripted fault at this step: garbage (a broken packet and noise) or silence.
bool SimChip::Misbehaves(uint8_t step)
{
    if (script_.fault == SimChipFault::None || script_.faultStep != step)
        return false;
    if (script_.fault == SimChipFault::Garbage)
        WriteAll(fd_, {0x13, 0xAA, step, 0x03, 0x00, 0x00, 0x12, 0x34, 0x77, 0xAA});
    return true;
}

bool SimChip::WaitForWake()
{
    uint8_t byte = 0;
    while (!stop_->load()) {
        if (ReadByte(byte, 100) && byte == kWake)
            return true;
    }
    return false;
}

bool SimChip::ServeOne(const std::atomic<bool>& stop, SIM_CHIP_RECORD& record)
{
    stop_ = &stop;
    record = SIM_CHIP_RECORD{};
    handshake_.assign(34, 0);
    for (size_t i = 0; i < handshake_.size(); ++i)
        handshake_[i] = static_cast<uint8_t>(0x30 + i);
    if (!WaitForWake())
        return false;
    SendPacket(kYc3121StepHandshake, handshake_);
    record.completed = Dialogue(record);
    return true;
}

bool SimChip::Dialogue(SIM_CHIP_RECORD& record)
{
    // The key packet. The rest of the wake burst is skipped; a tool that missed the handshake
    // answer keeps waking, and the chip starts again once this dialogue timed out.
    Packet packet;
    if (!ReadPacket(packet, kPacketTimeoutMs))
        return false;
    if (packet.step != kYc3121StepKey || packet.payload.size() != 287 ||
        packet.payload[0] != handshake_[0] || packet.payload[1] != handshake_[1])
        return false;
    record.keyPayload = packet.payload;
    if (Misbehaves(kYc3121StepKey))
        return false;
    Answer(kYc3121StepKey, kYc3121Accepted);

    if (!ReadPacket(packet, kPacketTimeoutMs) || packet.step != kYc3121StepAppInfo ||
        packet.payload.size() != 272)
        return false;
    record.appInfo = packet.payload;
    if (Misbehaves(kYc3121StepAppInfo))
        return false;
    Answer(kYc3121StepAppInfo, kYc3121Accepted);

    const uint32_t total = Le32(record.appInfo.data() + 8);
    int piece = 0;
    while (record.application.size() < total) {
        if (!ReadPacket(packet, kPacketTimeoutMs) || packet.step != kYc3121StepAppData)
            return false;
        ++record.pieces;
        if (piece == script_.resendPiece && record.resendsAsked == 0) {
            ++record.resendsAsked;
            Answer(kYc3121StepAppData, kYc3121SendAgain);
            continue;
        }
        if (Misbehaves(kYc3121StepAppData))
            return false;
        record.application.insert(record.application.end(), packet.payload.begin(), packet.payload.end());
        ++piece;
        Answer(kYc3121StepAppData, kYc3121Accepted);
    }
    if (Misbehaves(kYc3121StepVerify))
        return false;
    SendPacket(kYc3121StepVerify, {static_cast<uint8_t>(script_.verifyFails ? 1 : 0)});
    const std::string boot = "[00000042] Boot: done\r\n";
    const std::string life = "[00000043] Life: " + script_.lifeWord + "\r\n";
    WriteAll(fd_, std::vector<uint8_t>(boot.begin(), boot.end()));
    if (script_.lifeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.lifeDelayMs));
    WriteAll(fd_, std::vector<uint8_t>(life.begin(), life.end()));
    return true;
}
