/*
 * Builds the answers to the small control commands. Each function parses its parameter bytes with
 * RequestReader, records what it read in decoded for the transcript, and returns an answer of code
 * and status, plus data where the command returns some. The functions keep no state between calls;
 * the caller applies effects such as the answered bit rate.
 */
#include "controlcommands.h"

#include <algorithm>
#include <string>

#include <openssl/rand.h>

#include "jsontext.h"
#include "terminalstatus.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kClockCode = 0xF9;
constexpr uint8_t kBaudCode = 0xF7;
constexpr uint8_t kRandomCode = 0xFD;
// The rate answered for any nonstandard or too-high request.
constexpr uint32_t kDefaultBaud = 115200;
constexpr uint32_t kStandardRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                       19200, 38400, 56000, 57600, 115200, 230400, 460800, 921600};

// Callers pass only all-digit text, so std::stoi always gets a number here.
int Number(const std::string& text, size_t pos, size_t count)
{
    return std::stoi(text.substr(pos, count));
}

bool IsLeapYear(int year)
{
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Example: "20240229235959" passes because 2024 is a leap year; "20230229000000" fails on day 29,
// and an hour of 24 fails too.
bool IsValidClockText(const std::string& text)
{
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = Number(text, 0, 4), month = Number(text, 4, 2), day = Number(text, 6, 2);
    if (month < 1 || month > 12 || day < 1)
        return false;
    const int days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= days && Number(text, 8, 2) < 24 && Number(text, 10, 2) < 60 &&
           Number(text, 12, 2) < 60;
}

}  // namespace

std::vector<uint8_t> ClockAnswer(const uint8_t* params, size_t length, nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    std::string text;
    // Without a NUL, the raw text is still recorded for the transcript, but the answer is a bad
    // request.
    const bool terminated = reader.ReadCString(text);
    if (!terminated)
        text = RequestReader(params, length).ReadTextToEnd();
    decoded["time"] = JsonText(text);
    const bool valid = terminated && reader.Remaining() == 0 && IsValidClockText(text);
    return {kClockCode, valid ? TERM_STATUS_OK : TERM_STATUS_BAD_REQUEST};
}

std::vector<uint8_t> BaudAnswer(const uint8_t* params, size_t length, uint32_t maxBaud,
                                uint32_t& answeredBaud, nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    uint32_t requested = 0;
    answeredBaud = 0;
    // Exactly four bytes are required; a malformed request leaves answeredBaud at 0.
    if (!reader.ReadU32(requested) || reader.Remaining() != 0)
        return {kBaudCode, TERM_STATUS_BAD_REQUEST};
    const bool standard =
        std::find(std::begin(kStandardRates), std::end(kStandardRates), requested) !=
        std::end(kStandardRates);
    // Example with maxBaud 115200: 9600 is answered as 9600, while 921600 or the nonstandard
    // 100000 are answered as 115200.
    answeredBaud = standard && requested <= maxBaud ? requested : kDefaultBaud;
    decoded["requested"] = requested;
    decoded["answered"] = answeredBaud;
    std::vector<uint8_t> answer = {kBaudCode, TERM_STATUS_OK};
    AppendU32(answer, answeredBaud);
    return answer;
}

uint8_t EndConversationAction(const uint8_t* params, size_t length, nlohmann::json& decoded)
{
    // Bytes after the first are ignored.
    const uint8_t action = length >= 1 ? params[0] : 0;
    decoded["action"] = action;
    return action;
}

std::vector<uint8_t> RandomAnswer(nlohmann::json& decoded)
{
    std::vector<uint8_t> answer = {kRandomCode, TERM_STATUS_OK, 0, 0, 0, 0, 0, 0, 0, 0};
    // Bytes 2 to 9 receive eight random bytes; if the generator fails, the answer is internal
    // error with no data.
    if (RAND_bytes(answer.data() + 2, 8) != 1)
        return {kRandomCode, TERM_STATUS_INTERNAL_ERROR};
    decoded["random"] = HexText(answer.data() + 2, 8);
    return answer;
}

std::vector<uint8_t> BlockAnswer(uint8_t code, const uint8_t* params, size_t length,
                                 nlohmann::json& decoded)
{
    decoded["length"] = length;
    decoded["block"] = HexText(params, length);
    return {code, length == 0 ? TERM_STATUS_BAD_REQUEST : TERM_STATUS_OK};
}
