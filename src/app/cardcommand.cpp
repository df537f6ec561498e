/*
 * Handles --card. WaitForAuthCard polls every reader through CardPoll, while a ConsoleCardOwner
 * answers the PIN and check-value prompts from standard input and reports messages on standard
 * error. Polling repeats every third of a second until a card is in use or the owner has shown a
 * message. It also ends when the deadline passes or a SIGINT/SIGTERM handler sets g_stop. The card
 * is then printed as compact JSON, with its text fields converted from GB18030 when they are not
 * UTF-8.
 */
#include "cardcommand.h"

#include "app/secretinput.h"
#include "auth/authcard.h"
#include "auth/cardinfo.h"
#include "auth/cardpoll.h"
#include "auth/pcscreader.h"
#include "common/strings.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <thread>

namespace {

using enum StringId;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 333;
// Written only by OnStopSignal; WaitForAuthCard checks it after each poll.
std::atomic<bool> g_stop{false};

void OnStopSignal(int)
{
    g_stop = true;
}

struct CARD_COMMAND_OPTIONS {
    bool pinFromStdin = false;
    // Used when --wait is absent; --wait accepts 0 to 3600.
    int waitSeconds = 5;
};

bool ParseOptions(int argc, char** argv, CARD_COMMAND_OPTIONS& options)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pin-stdin") {
            options.pinFromStdin = true;
        } else if (arg == "--wait" && i + 1 < argc) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            // Trailing characters, as in "10s", and values outside 0..3600 are usage errors.
            if (*end != '\0' || seconds < 0 || seconds > 3600)
                return false;
            options.waitSeconds = static_cast<int>(seconds);
        } else {
            return false;
        }
    }
    return true;
}

bool ValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Continuation bytes by lead byte: 110xxxxx one, 1110xxxx two, 11110xxx three; a stray
        // continuation byte or 0xF8 and above gives 4, which is refused.
        const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                         : (c & 0xF8) == 0xF0 ? 3 : 4;
        // Also refuses a sequence cut off by the end of the text.
        if (extra == 4 || i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// Texts stored on first-generation cards are in the Chinese code page when they are not UTF-8.
std::string AsUtf8(const std::string& text)
{
    if (ValidUtf8(text))
        return text;
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    // Four output bytes per input byte plus slack, so one iconv call converts the whole field.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Invalid or incomplete input yields an empty field rather than a partly converted one.
    if (rc == static_cast<size_t>(-1))
        return std::string();
    // Keeps only the bytes iconv wrote.
    out.resize(out.size() - outLeft);
    return out;
}

std::string CardJson(const AuthCard& card)
{
    const CARD_INFO& info = card.info;
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "reader", card.reader.name);
    cJSON_AddNumberToObject(root, "kind", info.kind);
    cJSON_AddStringToObject(root, "cardSn", AsUtf8(info.cardSn).c_str());
    cJSON_AddStringToObject(root, "name", AsUtf8(info.name).c_str());
    cJSON_AddStringToObject(root, "customerName", AsUtf8(info.customerName).c_str());
    cJSON_AddStringToObject(root, "typeText", info.typeText.c_str());
    cJSON_AddStringToObject(root, "validTime", AsUtf8(info.validTime).c_str());
    cJSON_AddStringToObject(root, "appId", AsUtf8(info.appId).c_str());
    cJSON_AddStringToObject(root, "factoryName", AsUtf8(info.factoryName).c_str());
    cJSON_AddStringToObject(root, "cardFno", AsUtf8(info.cardFno).c_str());
    cJSON_AddBoolToObject(root, "counted", info.counted != 0);
    cJSON_AddNumberToObject(root, "remaining", info.remaining);
    cJSON_AddStringToObject(root, "cid", AsUtf8(DisplayedCid(info)).c_str());
    // The PIN tries count is printed only for second-generation cards.
    if (info.kind == kCardV2Production || info.kind == kCardV2Maintenance)
        cJSON_AddNumberToObject(root, "pinTriesLeft", card.pinTries);
    cJSON* rights = cJSON_AddArrayToObject(root, "rights");
    for (uint8_t right : info.rights)
        cJSON_AddItemToArray(rights, cJSON_CreateNumber(right));
    char* text = cJSON_PrintUnformatted(root);
    std::string json = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return json;
}

} // namespace

// Declines the request, after a message on standard error, without --pin-stdin or once the one PIN
// of the run is taken; otherwise reads the next line without echo.
bool ConsoleCardOwner::AskCardPin(CardPinMode, int, std::string& pin, std::string&)
{
    if (!fromStdin_) {
        std::fprintf(stderr, "%s\n", LoadStr(S_CARD_PIN_NEEDED));
        return false;
    }
    // One PIN per run: a second card (or a second read) never takes the next line.
    if (pinTaken_)
        return false;
    pinTaken_ = true;
    return ReadSecretLine("PIN: ", pin);
}

bool ConsoleCardOwner::AskCardCheckValue(std::string& value)
{
    if (fromStdin_ && ReadSecretLine(LoadStr(S_CARD_CHECK_VALUE_PROMPT), value))
        return true;
    // Without this message the refused card would look like no card at all.
    ShowAuthMessage("tdtool: the server asks for the card's check value: give it with --pin-stdin, "
                    "on the line after the PIN",
                    true);
    return false;
}

void ConsoleCardOwner::ShowAuthMessage(const std::string& text, bool)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    lastMessage_ = text;
    // Any message marks the run as failed, which ends the wait loop at its next check.
    failed_ = true;
}

void ConsoleCardOwner::ShowAuthStatus(const std::string& text)
{
    // Status texts only go to standard error and never mark a failure.
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool WaitForAuthCard(AuthCard& card, ConsoleCardOwner& owner, int waitSeconds)
{
    bool sawReader = false;
    // With --wait 0 the deadline is already reached, so the readers are polled exactly once.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        CardPoll(card, owner, false);
        if (card.inUse)
            return true;
        std::vector<std::string> readers;
        // Once any reader has been seen, the listing stops, and the timeout message says "no card"
        // instead of "no reader".
        sawReader = sawReader || ListCardReaders(readers);
        // A card that was read and refused (PIN, server) ends the wait with its message.
        if (owner.Failed() || g_stop || Clock::now() >= deadline) {
            // A refusal was already reported by the owner, so no second message is printed.
            if (!owner.Failed())
                std::fprintf(stderr, "%s\n", LoadStr(sawReader ? S_CARD_NO_CARD : S_CARD_NO_READER));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

int RunCardCommand(int argc, char** argv)
{
    CARD_COMMAND_OPTIONS options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tdtool --card [--pin-stdin] [--wait SECONDS]\n");
        return 2;
    }
    // The handlers only set g_stop, so an interrupt ends the wait at the next check instead of
    // killing the process.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    AuthCard card;
    ConsoleCardOwner owner(options.pinFromStdin);
    // The reason is already on standard error; nothing goes to standard output.
    if (!WaitForAuthCard(card, owner, options.waitSeconds))
        return 1;
    std::printf("%s\n", CardJson(card).c_str());
    return 0;
}
