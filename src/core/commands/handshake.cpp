/*
 * Opens a conversation with the terminal. CmdHandshake sends one code byte and picks optional
 * fields out of an answer of up to 10 bytes, using the helpers to decide which fields are present.
 * CmdSetBaud confirms a bit rate on serial links.
 */
#include "commands/handshake.h"

#include "commands/commandbytes.h"
#include "commands/commandcore.h"

#include <vector>

namespace {

constexpr uint8_t kCodeHandshake = 0xF0;
constexpr uint8_t kCodeSetBaud = 0xF7;
constexpr uint32_t kHandshakeAnswerCapacity = 50;
constexpr uint32_t kHandshakeTimeoutMs = 100;
constexpr uint32_t kSetBaudTimeoutMs = 9000;
constexpr uint32_t kSetBaudAnswerLength = 6;

// Answer layout: 0 code, 1 status, 2..5 block size (big-endian), 6 unused, 7 time zone,
// 8 time-zone marker, 9 compression flag.
constexpr uint32_t kBlockSizeEnd = 6;
constexpr uint32_t kZoneOffset = 7;
constexpr uint32_t kZoneOnlyLength = 8;
constexpr uint32_t kZoneMarkerOffset = 8;
constexpr uint32_t kCompressionOffset = 9;
constexpr uint32_t kLongestAnswer = 10;

// The pattern 00 00 01 00 in bytes 2..5 counts as no block size, which leaves the output at 0.
bool BlockSizeIsAbsent(const uint8_t* field)
{
    return field[0] == 0 && field[1] == 0 && field[2] == 1 && field[3] == 0;
}

bool ZoneIsValid(const uint8_t* answer, uint32_t length)
{
    // An answer of exactly 8 bytes carries the zone without a marker; a longer one needs byte 8
    // equal to 1, and a shorter one has no zone.
    if (length == kZoneOnlyLength)
        return true;
    return length > kZoneOnlyLength && answer[kZoneMarkerOffset] == 1;
}

} // namespace

int32_t TimeZoneBiasFromByte(uint8_t zone)
{
    // Example: 0x85 gives 5 * 60 = 300 with bit 7 set, so the result is +300.
    const int32_t minutes = static_cast<int32_t>(zone & 0x7F) * 60;
    return (zone & 0x80) ? minutes : -minutes;
}

int32_t CmdHandshake(COMM_LINK* link, uint32_t* blockSize, uint8_t* compressionAllowed,
                     int32_t* timeZoneBias, const StopFlag* stop)
{
    CmdFlush(link);
    LinkResetSequence(link);
    *blockSize = 0;
    *compressionAllowed = 1;

    // The defaults are set before the exchange, so a failed handshake still leaves block size 0
    // and compression allowed.
    const uint8_t request[1] = {kCodeHandshake};
    uint8_t answer[kHandshakeAnswerCapacity];
    uint32_t length = sizeof answer;
    int32_t result = CmdExchange(link, request, sizeof request, answer, &length,
                                 kHandshakeTimeoutMs, true, stop);
    if (result != CMD_OK)
        return result;
    if (length < 2 || answer[0] != kCodeHandshake || answer[1] != 0)
        return CMD_BAD_ANSWER;

    // The four block-size bytes need an answer of at least 6 bytes; the time-zone bias keeps the
    // caller's preset when no valid zone arrives.
    if (length >= kBlockSizeEnd && !BlockSizeIsAbsent(answer + 2))
        *blockSize = ReadBe32(answer + 2);
    if (ZoneIsValid(answer, length))
        *timeZoneBias = TimeZoneBiasFromByte(answer[kZoneOffset]);
    if (length > kCompressionOffset)
        *compressionAllowed = answer[kCompressionOffset] == 1 ? 1 : 0;
    return length > kLongestAnswer ? CMD_BAD_ANSWER : CMD_OK;
}

int32_t CmdSetBaud(COMM_LINK* link, uint32_t* baud, const StopFlag* stop)
{
    if (link->kind == LINK_KIND_TCP)
        return -1;
    std::vector<uint8_t> request{kCodeSetBaud};
    // The request is the code then the wanted rate little-endian; the answer echoes the code in
    // byte 0 and gives the rate in effect in bytes 2..5, also little-endian.
    AppendLe32(request, *baud);
    uint8_t answer[kSetBaudAnswerLength];
    uint32_t length = sizeof answer;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer, &length, kSetBaudTimeoutMs, true, stop);
    if (result != CMD_OK)
        return result;
    if (length != kSetBaudAnswerLength || answer[0] != kCodeSetBaud)
        return CMD_BAD_ANSWER;
    *baud = ReadLe32(answer + 2);
    return CMD_OK;
}
