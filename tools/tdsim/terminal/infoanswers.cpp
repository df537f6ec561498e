/*
 * Builds the three answers that describe the terminal from TERMINAL_OPTIONS, each starting with
 * its command code and status OK. ConfigEntries merges the machine information with the
 * configuration entries; ConfigAnswer and IdentityCommands::Value both read through it.
 */
#include "infoanswers.h"

#include <strings.h>

#include "terminaloptions.h"
#include "terminalstatus.h"
#include "wirebytes.h"

uint8_t TimeZoneByte(int utcOffsetHours)
{
    // For example, -5 gives 0x85 and +8 gives 0x08; hours above 127 lose their upper bits.
    const int hours = utcOffsetHours < 0 ? -utcOffsetHours : utcOffsetHours;
    return static_cast<uint8_t>((hours & 0x7F) | (utcOffsetHours < 0 ? 0x80 : 0x00));
}

std::vector<uint8_t> HandshakeAnswer(const TERMINAL_OPTIONS& o)
{
    // The full answer has 10 bytes. A handshakeLength below that truncates it, and one above pads
    // it with zero bytes.
    const uint32_t b = o.blockSize;
    std::vector<uint8_t> answer = {
        0xF0, TERM_STATUS_OK,
        uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b),  // big-endian
        0x00,                                                              // not used
        o.timeZoneValid ? TimeZoneByte(o.timeZoneHours) : uint8_t(0),
        o.timeZoneValid ? uint8_t(1) : uint8_t(0),                         // time zone given
        o.compression ? uint8_t(1) : uint8_t(0),
    };
    // Shorter answers are what older terminals send; 11 bytes is a malformed one.
    answer.resize(o.handshakeLength, 0x00);
    return answer;
}

std::vector<uint8_t> MachineInfoAnswer(const TERMINAL_OPTIONS& o, uint32_t freeKiB)
{
    std::vector<uint8_t> answer = {0xF1, TERM_STATUS_OK};
    AppendText(answer, o.model, true);
    AppendText(answer, o.serialNumber, true);
    AppendText(answer, o.mac, true);
    AppendU32(answer, o.cid);
    AppendText(answer, o.sbootVersion, true);
    AppendText(answer, o.kernelVersion, true);
    // The free space in KiB comes last, after the two version texts.
    AppendU32(answer, freeKiB);
    return answer;
}

std::vector<std::pair<std::string, std::string>> ConfigEntries(const TERMINAL_OPTIONS& o)
{
    std::vector<std::pair<std::string, std::string>> entries = {
        {"TYPE", o.model}, {"SN", o.serialNumber}, {"MAC", o.mac}, {"CID", std::to_string(o.cid)}};
    // An entry that matches an earlier key in any letter case overwrites it in place and keeps
    // that key's spelling. This covers both the machine keys and a repeated config key. Other
    // entries are appended in order.
    for (const auto& [key, value] : o.config) {
        bool replaced = false;
        for (auto& entry : entries) {
            if (strcasecmp(entry.first.c_str(), key.c_str()) == 0) {
                entry.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            entries.emplace_back(key, value);
    }
    return entries;
}

std::vector<uint8_t> ConfigAnswer(const TERMINAL_OPTIONS& o)
{
    std::vector<uint8_t> answer = {0xFB, TERM_STATUS_OK};
    // Each entry goes out as one "key=value" text.
    for (const auto& [key, value] : ConfigEntries(o))
        AppendText(answer, key + "=" + value, true);
    return answer;
}
