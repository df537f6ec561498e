/*
 * Carries the text commands over a link. Each builds a request of one code byte, an optional text
 * and an optional trailing NUL, and hands it to CmdExchange through ExchangeText, which checks
 * that the answer repeats the code. Commands expecting a text back read it up to its first NUL
 * through TextOf; status-only commands drop the data. Where a command has a length limit, it is
 * checked before sending, and several commands raise the caller's time-out to a minimum through
 * AtLeastMs.
 */
#include "commands/textcommands.h"

#include "commands/answercheck.h"
#include "commands/commandcore.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kCodeOnlineAuthData = 0xA0;
constexpr uint8_t kCodeOnlineIdentityWrite = 0xA1;
constexpr uint8_t kCodeSettingText = 0xA5;
constexpr uint8_t kCodeQueryText = 0xA6;
constexpr uint8_t kCodeEndOperation = 0xA7;
constexpr uint8_t kCodeAppKeyParams = 0xA9;
constexpr uint8_t kCodeAppKeyDownload = 0xAA;
constexpr uint8_t kCodeAppKeyConfirm = 0xAB;
constexpr uint8_t kCodeBatteryId = 0xC0;

constexpr uint32_t kLongTimeoutMs = 9000;
constexpr uint32_t kSettingTimeoutMs = 2000;
constexpr uint32_t kAppKeyConfirmTimeoutMs = 1000;
constexpr uint32_t kAppKeyConfirmCapacity = 256;
constexpr uint32_t kBatteryIdCapacity = 255;

enum class Terminator { None, Nul };

// One request's shape: the code, the optional text and terminator, the answer buffer size handed
// to CmdExchange, the time-out, and the retry flag passed on unchanged.
struct TEXT_EXCHANGE {
    uint8_t code;
    const std::string* text;      // may be null: code only
    Terminator terminator;
    uint32_t answerCapacity;
    uint32_t timeoutMs;
    bool retry;
};

// Sends code + text and checks the answer's code byte; on success data holds what follows the
// status.
int32_t ExchangeText(COMM_LINK* link, const TEXT_EXCHANGE& exchange, std::vector<uint8_t>& data)
{
    std::vector<uint8_t> request{exchange.code};
    if (exchange.text)
        request.insert(request.end(), exchange.text->begin(), exchange.text->end());
    if (exchange.terminator == Terminator::Nul)
        request.push_back(0);
    std::vector<uint8_t> answer(exchange.answerCapacity);
    // length goes in as the buffer size and comes back from CmdExchange as the answer's length.
    uint32_t length = exchange.answerCapacity;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer.data(), &length, exchange.timeoutMs, exchange.retry, nullptr);
    if (result != CMD_OK)
        return result;
    if (!AnswerHasCode(answer.data(), length, exchange.code))
        return CMD_BAD_ANSWER;
    // The two leading bytes, the code checked above and the status, are dropped; the rest is the
    // command's data.
    data.assign(answer.begin() + 2, answer.begin() + length);
    return CMD_OK;
}

int32_t ExchangeStatusOnly(COMM_LINK* link, const TEXT_EXCHANGE& exchange)
{
    std::vector<uint8_t> ignored;
    return ExchangeText(link, exchange, ignored);
}

// The answer data read as a NUL-terminated text.
std::string TextOf(const std::vector<uint8_t>& data)
{
    // memchr is not called on empty data, and when no NUL is present the whole data is the text.
    const void* nul = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    const size_t n = nul ? static_cast<const uint8_t*>(nul) - data.data() : data.size();
    return std::string(reinterpret_cast<const char*>(data.data()), n);
}

// Exchanges a text and returns the answer text, which must fit capacity with its NUL.
int32_t ExchangeForText(COMM_LINK* link, const TEXT_EXCHANGE& exchange, std::string& answer,
                        uint32_t capacity)
{
    std::vector<uint8_t> data;
    int32_t result = ExchangeText(link, exchange, data);
    if (result != CMD_OK)
        return result;
    // The text plus its NUL must fit: with capacity 10, 9 data bytes pass and 10 give CMD_FAILED.
    // The size checked is the whole data, not only the part before a NUL.
    if (data.size() >= capacity)
        return CMD_FAILED;
    answer = TextOf(data);
    return CMD_OK;
}

int32_t TooLongResult(const std::string& text)
{
    // The refused text's length is the result, clamped to INT32_MAX so it stays positive after the
    // cast.
    return static_cast<int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
}

} // namespace

uint8_t OnlineMaintenanceCode(const std::string& operation)
{
    if (operation == "0002") return 0xA2;
    if (operation == "0001") return 0xA3;
    if (operation == "0003") return 0xA4;
    if (operation == "0006") return 0xA8;
    // 0 marks an unknown operation, which CmdOnlineMaintenance refuses without sending.
    return 0;
}

int32_t CmdOnlineAuthData(COMM_LINK* link, const ONLINE_AUTH_OPTIONS& options, std::string& text,
                          uint32_t capacity, uint32_t timeoutMs)
{
    // The body has five bytes. The first holds option1 as bit 0 and option2 as bit 1; each later
    // byte is 0 or 1 for options 3 to 6. With only option1 and option2 set, the body is 03 00 00
    // 00 00.
    const std::string body{static_cast<char>((options.option1 ? 1 : 0) | (options.option2 ? 2 : 0)),
                           static_cast<char>(options.option3 ? 1 : 0),
                           static_cast<char>(options.option4 ? 1 : 0),
                           static_cast<char>(options.option5 ? 1 : 0),
                           static_cast<char>(options.option6 ? 1 : 0)};
    return ExchangeForText(link, {kCodeOnlineAuthData, &body, Terminator::None, kTextAnswerCapacity,
                                  timeoutMs, true},
                           text, capacity);
}

int32_t CmdOnlineIdentityWrite(COMM_LINK* link, const std::string& pos, const std::string& set,
                               const std::string& sig, uint32_t timeoutMs)
{
    const std::string text = "<POS>" + pos + "</POS><SET>" + set + "</SET><SIG>" + sig + "</SIG>";
    // The limit covers the whole assembled text with its tags, so 23999 bytes is the most that
    // goes out.
    if (text.size() > kIdentityWriteTextLimit)
        return CMD_FAILED;
    return ExchangeStatusOnly(link, {kCodeOnlineIdentityWrite, &text, Terminator::None,
                                     kTextAnswerCapacity, AtLeastMs(timeoutMs, kLongTimeoutMs), true});
}

int32_t CmdOnlineMaintenance(COMM_LINK* link, const std::string& operation, const std::string& pos,
                             const std::string& sig, uint32_t timeoutMs)
{
    const uint8_t code = OnlineMaintenanceCode(operation);
    const std::string text = "<POS>" + pos + "</POS><SIG>" + sig + "</SIG>";
    // An unknown operation and an overlong text both give CMD_FAILED before sending; a text of
    // exactly 4095 bytes still goes out.
    if (code == 0 || text.size() > kShortTextLimit)
        return CMD_FAILED;
    return ExchangeStatusOnly(link, {code, &text, Terminator::None, kTextAnswerCapacity,
                                     AtLeastMs(timeoutMs, kLongTimeoutMs), true});
}

int32_t CmdSettingText(COMM_LINK* link, const std::string& text, uint32_t timeoutMs)
{
    // Reaching the limit already refuses: a text of exactly 8191 bytes returns 8191, while 8190
    // bytes is sent with its NUL.
    if (text.size() >= kLongTextLimit)
        return TooLongResult(text);
    return ExchangeStatusOnly(link, {kCodeSettingText, &text, Terminator::Nul, kTextAnswerCapacity,
                                     AtLeastMs(timeoutMs, kSettingTimeoutMs), true});
}

int32_t CmdSettingTextQuery(COMM_LINK* link, const std::string& text, std::string& answer,
                            uint32_t capacity, uint32_t timeoutMs)
{
    if (text.size() >= kLongTextLimit)
        return TooLongResult(text);
    // This uses the same code as CmdSettingText, but the answer text is read and the longer
    // minimum time-out applies.
    return ExchangeForText(link, {kCodeSettingText, &text, Terminator::Nul, kTextAnswerCapacity,
                                  AtLeastMs(timeoutMs, kLongTimeoutMs), true},
                           answer, capacity);
}

int32_t CmdQueryText(COMM_LINK* link, const std::string& text, std::string& answer,
                     uint32_t capacity, uint32_t timeoutMs)
{
    return ExchangeForText(link, {kCodeQueryText, &text, Terminator::Nul, kTextAnswerCapacity,
                                  AtLeastMs(timeoutMs, kLongTimeoutMs), true},
                           answer, capacity);
}

int32_t CmdEndOperation(COMM_LINK* link)
{
    const uint8_t request[1] = {kCodeEndOperation};
    // Only the code byte goes out, through CmdSendOnly rather than an exchange.
    return CmdSendOnly(link, request, sizeof request);
}

int32_t CmdAppKeyParams(COMM_LINK* link, const std::string& text, uint8_t* data,
                        uint32_t* length, uint32_t timeoutMs)
{
    std::vector<uint8_t> answer;
    int32_t result = ExchangeText(link, {kCodeAppKeyParams, &text, Terminator::None,
                                         kTextAnswerCapacity, timeoutMs, true},
                                  answer);
    if (result != CMD_OK)
        return result;
    // *length is the caller's capacity on entry and the data length on success. On any failure,
    // data and *length are left untouched, and data is not written when the answer is empty.
    if (answer.size() > *length)
        return CMD_FAILED;
    if (!answer.empty())
        std::memcpy(data, answer.data(), answer.size());
    *length = static_cast<uint32_t>(answer.size());
    return CMD_OK;
}

int32_t CmdAppKeyDownload(COMM_LINK* link, const std::string& text, uint32_t timeoutMs)
{
    // The retry flag is false here and for the confirm, while the other fixed-code commands pass
    // true.
    return ExchangeStatusOnly(link, {kCodeAppKeyDownload, &text, Terminator::None,
                                     kTextAnswerCapacity, timeoutMs, false});
}

int32_t CmdAppKeyConfirm(COMM_LINK* link)
{
    // Code only, with a 256-byte answer buffer and a fixed 1000 ms time-out whatever the caller
    // wants.
    return ExchangeStatusOnly(link, {kCodeAppKeyConfirm, nullptr, Terminator::None,
                                     kAppKeyConfirmCapacity, kAppKeyConfirmTimeoutMs, false});
}

int32_t CmdTextCommand(COMM_LINK* link, uint8_t code, const std::string& text, std::string& answer,
                       uint32_t timeoutMs)
{
    if (text.size() >= kLongTextLimit)
        return TooLongResult(text);
    std::vector<uint8_t> data;
    int32_t result = ExchangeText(link, {code, &text, Terminator::Nul, kTextAnswerCapacity,
                                         AtLeastMs(timeoutMs, kLongTimeoutMs), false},
                                  data);
    // answer has no capacity limit here and keeps its old value when the exchange fails.
    if (result == CMD_OK)
        answer = TextOf(data);
    return result;
}

int32_t CmdSetBatteryId(COMM_LINK* link, const std::string& text, uint32_t timeoutMs)
{
    // Exactly 4095 bytes is still accepted; the answer buffer is 255 bytes rather than the common
    // 4096.
    if (text.size() > kShortTextLimit)
        return CMD_FAILED;
    return ExchangeStatusOnly(link, {kCodeBatteryId, &text, Terminator::None, kBatteryIdCapacity,
                                     timeoutMs, true});
}
