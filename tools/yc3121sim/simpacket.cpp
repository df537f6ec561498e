/*
 * Frames the chip's answers: a byte-wise CRC-16 over the header and payload, appended low byte
 * first.
 */
#include "simpacket.h"

uint16_t SimCrc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        // Each byte enters the high half and bits leave from the top, because nothing is
        // reflected.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

std::vector<uint8_t> SimChipPacket(uint8_t step, const std::vector<uint8_t>& payload)
{
    // The length counts the two CRC bytes, so a 3-byte payload gives length 5 and a 9-byte packet.
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> packet;
    packet.reserve(payload.size() + 6);
    packet.push_back(kSimChipType);
    packet.push_back(step);
    packet.push_back(static_cast<uint8_t>(length & 0xFF));
    packet.push_back(static_cast<uint8_t>(length >> 8));
    for (uint8_t byte : payload)
        packet.push_back(byte);
    // The CRC covers type, step, length and payload, everything pushed so far.
    const uint16_t crc = SimCrc16(packet.data(), packet.size());
    packet.push_back(static_cast<uint8_t>(crc & 0xFF));
    packet.push_back(static_cast<uint8_t>(crc >> 8));
    return packet;
}
