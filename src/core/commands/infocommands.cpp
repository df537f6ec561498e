/*
 * Sends the terminal information and control commands and checks their answers. Several commands
 * exchange one request and then test the echoed code and a fixed answer length;
 * ExchangeStatusBlock does this for the two block commands. ParseMachineInfo walks the
 * machine-information answer with FieldReader, which keeps a single read position, so fields must
 * be read in the order the terminal writes them. CmdReadMachineInfoRetry repeats
 * CmdReadMachineInfo and relies on info being written only after a full parse.
 */
#include "commands/infocommands.h"

#include "commands/commandbytes.h"
#include "commands/answercheck.h"
#include "commands/commandcore.h"
#include "commands/terminalclock.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kCodeMachineInfo = 0xF1;
constexpr uint8_t kCodeSetClock = 0xF9;
constexpr uint8_t kCodeEndConversation = 0xFA;
constexpr uint8_t kCodeIdentityBlock = 0xFC;
constexpr uint8_t kCodeRandom = 0xFD;
constexpr uint8_t kCodeMaintenanceBlock = 0xFE;

constexpr uint32_t kMachineInfoCapacity = 2048;
constexpr uint32_t kMachineInfoShortest = 10;
constexpr uint32_t kLongTimeoutMs = 9000;
constexpr uint32_t kClockTimeoutMs = 2000;
constexpr int kMachineInfoAttempts = 3;
constexpr int kMachineInfoPauseMs = 500;
constexpr uint32_t kRandomAnswerLength = 10;
constexpr uint32_t kRandomSize = 8;
constexpr uint32_t kStatusAnswerLength = 2;

constexpr size_t kModelLimit = 19;
constexpr size_t kSerialLimit = 50;
constexpr size_t kMacLimit = 19;
constexpr size_t kVersionLimit = 254;

// Reads consecutive fields of an answer, failing once a field breaks its bounds.
class FieldReader {
public:
    FieldReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    // Searches for the NUL only within the remaining bytes. The text excludes the NUL, its length
    // is compared with limit, and the position moves past the NUL, so an empty text costs one
    // byte.
    bool Text(size_t limit, std::string& out)
    {
        const void* end = std::memchr(data_ + pos_, 0, length_ - pos_);
        if (!end)
            return false;
        const size_t n = static_cast<const uint8_t*>(end) - (data_ + pos_);
        if (n > limit)
            return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += static_cast<uint32_t>(n) + 1;
        return true;
    }

    bool Le32(uint32_t& out)
    {
        // Fails when fewer than 4 bytes remain, leaving the position where it was.
        if (length_ - pos_ < 4)
            return false;
        out = ReadLe32(data_ + pos_);
        pos_ += 4;
        return true;
    }

    uint32_t Remaining() const { return length_ - pos_; }
    void Skip(uint32_t n) { pos_ += n; }

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t pos_ = 0;
};

// Sends code + body and expects a status answer of exactly 2 bytes.
int32_t ExchangeStatusBlock(COMM_LINK* link, uint8_t code, const uint8_t* body, uint32_t length,
                            uint32_t timeoutMs)
{
    // No stop flag is passed, so these exchanges run to their time-out. An answer failing
    // AnswerHasCode gives a bad answer; one that passes with a length other than 2 gives failure.
    std::vector<uint8_t> request{code};
    if (length)
        request.insert(request.end(), body, body + length);
    uint8_t answer[kStatusAnswerLength];
    uint32_t answerLength = sizeof answer;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer, &answerLength, timeoutMs, true, nullptr);
    if (result != CMD_OK)
        return result;
    if (!AnswerHasCode(answer, answerLength, code))
        return CMD_BAD_ANSWER;
    return answerLength == kStatusAnswerLength ? CMD_OK : CMD_FAILED;
}

} // namespace

int32_t ParseMachineInfo(const uint8_t* answer, uint32_t length, MACHINE_INFO& info)
{
    if (!AnswerHasCode(answer, length, kCodeMachineInfo))
        return CMD_BAD_ANSWER;
    if (length < kMachineInfoShortest)
        return CMD_FAILED;
    FieldReader reader(answer, length);
    // Skips the code and status bytes; the length check above guarantees they exist.
    reader.Skip(2);
    // The fields go into a local copy, so info is untouched when any field fails.
    MACHINE_INFO parsed;
    // With every text empty, the answer is 15 bytes: 2 header bytes, 3 NULs, 4 for cid, 2 NULs and
    // 4 for free space. Anything other than exactly 4 bytes left after the kernel version is
    // rejected.
    if (!reader.Text(kModelLimit, parsed.model) || !reader.Text(kSerialLimit, parsed.serialNumber) ||
        !reader.Text(kMacLimit, parsed.mac) || !reader.Le32(parsed.cid) ||
        !reader.Text(kVersionLimit, parsed.sbootVersion) ||
        !reader.Text(kVersionLimit, parsed.kernelVersion) || reader.Remaining() != 4 ||
        !reader.Le32(parsed.freeSpaceKiB))
        return CMD_BAD_ANSWER;
    info = parsed;
    return CMD_OK;
}

int32_t CmdReadMachineInfo(COMM_LINK* link, MACHINE_INFO& info)
{
    const uint8_t request[1] = {kCodeMachineInfo};
    // The 2048-byte answer buffer is on the heap rather than the stack.
    std::vector<uint8_t> answer(kMachineInfoCapacity);
    uint32_t length = kMachineInfoCapacity;
    int32_t result = CmdExchange(link, request, sizeof request, answer.data(), &length,
                                 kLongTimeoutMs, true, nullptr);
    if (result != CMD_OK)
        return result;
    return ParseMachineInfo(answer.data(), length, info);
}

int32_t CmdReadMachineInfoRetry(COMM_LINK* link, MACHINE_INFO& info)
{
    int32_t result = CMD_FAILED;
    for (int attempt = 1; attempt <= kMachineInfoAttempts; ++attempt) {
        // The 500 ms pause comes only between attempts, so three failures add 1000 ms of pauses to
        // the exchanges.
        if (attempt > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(kMachineInfoPauseMs));
        result = CmdReadMachineInfo(link, info);
        if (result == CMD_OK)
            break;
    }
    return result;
}

int32_t CmdSetClock(COMM_LINK* link, int32_t terminalBias, const StopFlag* stop)
{
    // The clock text is sent with its terminating NUL, with a 2000 ms time-out and the caller's
    // stop flag.
    const std::string clock = TerminalClockTextNow(terminalBias);
    std::vector<uint8_t> request{kCodeSetClock};
    request.insert(request.end(), clock.begin(), clock.end());
    request.push_back(0);
    uint8_t answer[kStatusAnswerLength];
    uint32_t length = sizeof answer;
    int32_t result = CmdExchange(link, request.data(), static_cast<uint32_t>(request.size()),
                                 answer, &length, kClockTimeoutMs, true, stop);
    if (result != CMD_OK)
        return result;
    if (!AnswerHasCode(answer, length, kCodeSetClock))
        return CMD_BAD_ANSWER;
    return length == kStatusAnswerLength ? CMD_OK : CMD_FAILED;
}

int32_t CmdEndConversation(COMM_LINK* link, uint8_t action)
{
    if (link->handle < 0 || !link->send)
        return CMD_OK;
    const uint8_t request[2] = {kCodeEndConversation, action};
    // Action 0 sends the code alone, and any other action sends the code and the action; no answer
    // is awaited.
    return CmdSendOnly(link, request, action == 0 ? 1 : 2);
}

int32_t CmdGetRandom(COMM_LINK* link, uint8_t random[8])
{
    const uint8_t request[1] = {kCodeRandom};
    uint8_t answer[kRandomAnswerLength];
    uint32_t length = sizeof answer;
    int32_t result = CmdExchange(link, request, sizeof request, answer, &length, kLongTimeoutMs,
                                 true, nullptr);
    if (result != CMD_OK)
        return result;
    if (!AnswerHasCode(answer, length, kCodeRandom))
        return CMD_BAD_ANSWER;
    if (length != kRandomAnswerLength)
        return CMD_FAILED;
    // The eight random bytes follow the code and status bytes, at offsets 2..9.
    std::memcpy(random, answer + 2, kRandomSize);
    return CMD_OK;
}

int32_t CmdWriteIdentityBlock(COMM_LINK* link, const uint8_t* block, uint32_t length)
{
    return ExchangeStatusBlock(link, kCodeIdentityBlock, block, length, kLongTimeoutMs);
}

int32_t CmdMaintenanceBlock(COMM_LINK* link, const uint8_t* block, uint32_t length,
                            uint32_t timeoutMs)
{
    return ExchangeStatusBlock(link, kCodeMaintenanceBlock, block, length, timeoutMs);
}
