/*
 * Plays one YC3121 boot-loader dialogue per ServeOne call on a non-blocking pty file descriptor.
 * ServeOne waits for a wake byte and answers with a handshake packet. Dialogue then takes the key
 * packet, the application information and the application pieces, answers each one, and ends with
 * a verify packet and two text lines. All reads go a byte at a time through ReadByte, which
 * honours both a deadline and the shared stop flag. PaceLine emulates wire time when a line rate
 * is scripted. The script injects faults, a resend request and a failed verify, and everything
 * received is recorded in the SIM_CHIP_RECORD.
 */
#include "simchip.h"

#include "linerate.h"
#include "simpacket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The timeout is applied to each byte, so one packet can take longer in total.
constexpr int kPacketTimeoutMs = 3000;
constexpr uint8_t kWake = 0x99;
constexpr size_t kHandshakeSize = 34;
// A key payload is these bytes plus two in front that must echo the handshake.
constexpr size_t kKeyBlockSize = 285;
constexpr size_t kAppInfoSize = 272;
constexpr size_t kPieceSize = 1024;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Partial writes are continued, and EAGAIN, EINTR or a zero-byte write waits up to 10 ms for room.
// Any other error abandons the rest silently, so an answer to a closed port is simply lost.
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

// Each wait is at most 50 ms, so the stop flag is seen promptly. The method returns false on
// timeout or stop. A byte that is already waiting is taken without checking the deadline.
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
    // Bytes before the tool's type byte are discarded, which skips the rest of a wake burst and
    // any noise. Each discarded byte starts a fresh timeout.
    uint8_t byte = 0;
    do {
        if (!ReadByte(byte, timeoutMs))
            return false;
    } while (byte != kSimToolType);
    const auto firstByte = Clock::now();
    if (!ReadPacketBody(packet, timeoutMs))
        return false;
    // The 6 extra bytes are the type, step, two length bytes and the two CRC bytes.
    PaceLine(firstByte, packet.payload.size() + 6);
    return true;
}

// With an emulated line, bytes are only through once their wire time has passed since start.
void SimChip::PaceLine(Clock::time_point start, size_t bytes) const
{
    if (script_.lineRate == 0)
        return;
    // Ten bits are counted per byte. For example, 1030 bytes at 921600 bit/s take 10300000000 /
    // 921600, about 11176 µs.
    const auto wire = std::chrono::microseconds(bytes * 10 * 1000000 / script_.lineRate);
    std::this_thread::sleep_until(start + wire);
}

// The rest of a tool packet whose type byte was read.
bool SimChip::ReadPacketBody(Packet& packet, int timeoutMs)
{
    std::vector<uint8_t> bytes{kSimToolType};
    uint8_t byte = 0;
    for (int i = 0; i < 3; ++i) {
        if (!ReadByte(byte, timeoutMs))
            return false;
        bytes.push_back(byte);
    }
    // The little-endian length counts the payload plus the two CRC bytes, so anything below 2
    // cannot hold a CRC and is rejected.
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
    // The CRC covers everything from the type byte through the payload and is stored little-endian
    // after it.
    if (SimCrc16(bytes.data(), crcAt) != crc)
        return false;
    packet.step = bytes[1];
    packet.payload.assign(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(crcAt));
    return true;
}

void SimChip::SendPacket(uint8_t step, const std::vector<uint8_t>& payload)
{
    // The answer is held back for its own wire time before it is written.
    PaceLine(Clock::now(), payload.size() + 6);
    WriteAll(fd_, SimChipPacket(step, payload));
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
    // The garbage is a fixed run of bytes. For both faults the caller then returns false without a
    // proper answer.
    if (script_.fault == SimChipFault::Garbage)
        WriteAll(fd_, {0x13, 0xAA, step, 0x03, 0x00, 0x00, 0x12, 0x34, 0x77, 0xAA});
    return true;
}

bool SimChip::WaitForWake()
{
    // Any byte other than the wake byte is ignored. Reads last 100 ms so the stop flag is checked,
    // which makes stop the only way to return false.
    uint8_t byte = 0;
    while (!stop_->load()) {
        if (ReadByte(byte, 100) && byte == kWake)
            return true;
    }
    return false;
}

// The method returns false only when stopped before a wake. A broken dialogue still returns true,
// with completed false, so the caller moves on to the next chip.
bool SimChip::ServeOne(const std::atomic<bool>& stop, SIM_CHIP_RECORD& record)
{
    stop_ = &stop;
    record = SIM_CHIP_RECORD{};
    handshake_.assign(kHandshakeSize, 0);
    // The handshake bytes run 0x30, 0x31 … 0x51 over the 34 bytes.
    for (size_t i = 0; i < handshake_.size(); ++i)
        handshake_[i] = static_cast<uint8_t>(0x30 + i);
    if (!WaitForWake())
        return false;
    SendPacket(kSimStepHandshake, handshake_);
    record.completed = Dialogue(record);
    return true;
}

bool SimChip::LineRateIsLoaderRate() const
{
    return LineRate(fd_) == 921600;
}

bool SimChip::Refuse(uint8_t step, SIM_CHIP_RECORD& record, const std::string& fault)
{
    record.fault = fault;
    Answer(step, kSimRefused);
    return false;
}

bool SimChip::Dialogue(SIM_CHIP_RECORD& record)
{
    // The key packet. The rest of the wake burst is skipped; a tool that missed the handshake
    // answer keeps waking, and the chip starts again once this dialogue timed out.
    Packet packet;
    if (!ReadPacket(packet, kPacketTimeoutMs))
        return false;
    // The rate is checked only once the key packet has arrived, so the tool must have switched the
    // line to 921600 bit/s before sending the key.
    if (!LineRateIsLoaderRate())
        return Refuse(packet.step, record, "the line is not at 921600 bit/s");
    if (packet.step != kSimStepKey)
        return Refuse(packet.step, record, "step " + std::to_string(packet.step) + " where the key was due");
    if (packet.payload.size() != 2 + kKeyBlockSize)
        return Refuse(packet.step, record, "a key of " + std::to_string(packet.payload.size()) + " bytes");
    // These are the handshake's 0x30 and 0x31.
    if (packet.payload[0] != handshake_[0] || packet.payload[1] != handshake_[1])
        return Refuse(packet.step, record, "a key without the handshake's first two bytes");
    record.keyPayload = packet.payload;
    if (Misbehaves(kSimStepKey))
        return false;
    Answer(kSimStepKey, kSimAccepted);

    if (!ReadPacket(packet, kPacketTimeoutMs))
        return false;
    if (packet.step != kSimStepAppInfo || packet.payload.size() != kAppInfoSize)
        return Refuse(packet.step, record, "step " + std::to_string(packet.step) + " of " +
                      std::to_string(packet.payload.size()) + " bytes where the information was due");
    record.appInfo = packet.payload;
    if (Misbehaves(kSimStepAppInfo))
        return false;
    Answer(kSimStepAppInfo, kSimAccepted);

    // The application size is read little-endian from bytes 8 to 11 of the information block.
    if (!ReceiveApplication(record, Le32(record.appInfo.data() + 8)))
        return false;
    if (Misbehaves(kSimStepVerify))
        return false;
    // The verify byte is 1 when the script asks for failure and 0 otherwise. The boot and life
    // lines follow in both cases as plain text outside any packet.
    SendPacket(kSimStepVerify, {static_cast<uint8_t>(script_.verifyFails ? 1 : 0)});
    const std::string boot = "[00000042] Boot: done\r\n";
    const std::string life = "[00000043] Life: " + script_.lifeWord + "\r\n";
    WriteAll(fd_, std::vector<uint8_t>(boot.begin(), boot.end()));
    if (script_.lifeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.lifeDelayMs));
    WriteAll(fd_, std::vector<uint8_t>(life.begin(), life.end()));
    return true;
}

// The application in pieces of 1024 bytes, the last one the rest; a piece answered with 4 must
// come again unchanged.
bool SimChip::ReceiveApplication(SIM_CHIP_RECORD& record, uint32_t total)
{
    // Each piece must be min(1024, remaining) bytes. For example, a 2500-byte total expects 1024,
    // 1024 and 452. A total of 0 sends no piece and succeeds.
    Packet packet;
    int piece = 0;
    std::vector<uint8_t> askedAgain;
    while (record.application.size() < total) {
        if (!ReadPacket(packet, kPacketTimeoutMs))
            return false;
        if (packet.step != kSimStepAppData)
            return Refuse(packet.step, record, "step " + std::to_string(packet.step) + " where piece " +
                          std::to_string(piece) + " was due");
        ++record.pieces;
        const size_t expected = std::min<size_t>(kPieceSize, total - record.application.size());
        if (packet.payload.size() != expected)
            return Refuse(packet.step, record, "piece " + std::to_string(piece) + " of " +
                          std::to_string(packet.payload.size()) + " bytes, " + std::to_string(expected) + " due");
        if (!askedAgain.empty() && packet.payload != askedAgain)
            return Refuse(packet.step, record, "piece " + std::to_string(piece) + " changed when sent again");
        askedAgain.clear();
        // Only the first arrival of the scripted piece is asked for again, once per chip, and it
        // is not stored. The next packet must match it byte for byte. The pieces count includes
        // both sends.
        if (piece == script_.resendPiece && record.resendsAsked == 0) {
            ++record.resendsAsked;
            askedAgain = packet.payload;
            Answer(kSimStepAppData, kSimSendAgain);
            continue;
        }
        if (Misbehaves(kSimStepAppData))
            return false;
        record.application.insert(record.application.end(), packet.payload.begin(), packet.payload.end());
        ++piece;
        Answer(kSimStepAppData, kSimAccepted);
    }
    return true;
}
