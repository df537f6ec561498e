/*
 * Frames, sends and receives the YC3121 boot loader's packets over a serial port.
 * Yc3121BuildPacket lays out the header, the payload and the CRC, and Yc3121SendPacket purges the
 * port and writes the result in one call. Yc3121ReceivePacket skips input until the chip's type
 * byte, reads the rest of the header and then the rest of the packet, whose size the length field
 * gives. A PacketReader bounds all of this with one deadline and the stop flag, and the CRC is
 * checked before the caller's packet is filled.
 */
#include "boot/yc3121packet.h"

#include "link/serialport.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPacketOverhead = 6; // type, step, length (2), CRC (2)

// Reads from the port against one deadline fixed at construction, so every Read made for the same
// packet shares the caller's time-out instead of restarting it.
class PacketReader {
public:
    PacketReader(int32_t port, int timeoutMs, const StopFlag* stop)
        : port_(port), stop_(stop), deadline_(Clock::now() + std::chrono::milliseconds(timeoutMs))
    {
    }

    // Reads exactly count bytes; false on a port error, a stop or the time-out.
    bool Read(uint8_t* buffer, size_t count)
    {
        size_t got = 0;
        while (got < count) {
            if (stop_ && stop_->load())
                return false;
            // SerialRead itself waits about 10 ms for data before returning 0.
            int32_t n = SerialRead(port_, buffer + got, static_cast<uint32_t>(count - got));
            if (n < 0)
                return false;
            // The deadline only ends a read that got nothing; a call that returns bytes after the
            // deadline still counts, and the loop goes on.
            if (n == 0 && Clock::now() >= deadline_)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int32_t port_;
    const StopFlag* stop_;
    Clock::time_point deadline_;
};

} // namespace

uint16_t Crc16CcittFalse(const uint8_t* data, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

std::vector<uint8_t> Yc3121BuildPacket(uint8_t type, uint8_t step, const uint8_t* payload,
                                       size_t length)
{
    if (length > kYc3121MaxPayload)
        return {};
    // The length field counts the CRC too: a 3-byte payload gives 5, stored as 0x05 0x00, in a
    // packet of 3 + 6 = 9 bytes.
    const size_t lengthField = length + 2;
    std::vector<uint8_t> packet;
    packet.reserve(length + kPacketOverhead);
    packet.push_back(type);
    packet.push_back(step);
    packet.push_back(static_cast<uint8_t>(lengthField));
    packet.push_back(static_cast<uint8_t>(lengthField >> 8));
    if (length > 0)
        packet.insert(packet.end(), payload, payload + length);
    // The CRC covers the four header bytes and the payload, and it is appended low byte first.
    const uint16_t crc = Crc16CcittFalse(packet.data(), packet.size());
    packet.push_back(static_cast<uint8_t>(crc));
    packet.push_back(static_cast<uint8_t>(crc >> 8));
    return packet;
}

bool Yc3121SendPacket(int32_t port, uint8_t step, const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> packet = Yc3121BuildPacket(kYc3121ToolType, step, payload, length);
    if (packet.empty())
        return false;
    // Purging before the write drops stale input, so the answer read next cannot be a leftover
    // from an earlier exchange.
    SerialPurgeRx(port);
    SerialPurgeTx(port);
    const auto size = static_cast<int32_t>(packet.size());
    return SerialWrite(port, packet.data(), static_cast<uint32_t>(size)) == size;
}

bool Yc3121ReceivePacket(int32_t port, int timeoutMs, size_t capacity, const StopFlag* stop,
                         YC3121_PACKET& packet)
{
    PacketReader reader(port, timeoutMs, stop);
    uint8_t head[4] = {0, 0, 0, 0};
    do {
        if (!reader.Read(head, 1))
            return false;
    } while (head[0] != kYc3121ChipType);
    if (!reader.Read(head + 1, 3))
        return false;
    const size_t lengthField = size_t{head[2]} | size_t{head[3]} << 8;
    // A length below 2 leaves no room for the CRC. The capacity check bounds the buffer before it
    // is allocated: with capacity 16, a length of 18 passes and 19 is refused.
    if (lengthField < 2 || lengthField - 2 > capacity)
        return false;
    std::vector<uint8_t> bytes(head, head + 4);
    bytes.resize(4 + lengthField); // payload, then the CRC
    if (!reader.Read(bytes.data() + 4, lengthField))
        return false;
    const size_t crcAt = bytes.size() - 2;
    const uint16_t crc = static_cast<uint16_t>(bytes[crcAt] | bytes[crcAt + 1] << 8);
    if (Crc16CcittFalse(bytes.data(), crcAt) != crc)
        return false;
    packet.type = head[0];
    packet.step = head[1];
    packet.payload.assign(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(crcAt));
    return true;
}
