#pragma once
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <string>

// "tdtool --card [--pin-stdin] [--wait SECONDS]": waits for an authorisation card in any
// reader, reads it as the window's card poll does and prints the card as one JSON object on
// standard output. Second-generation cards take their PIN (and, when the server asks, the card
// check value) as lines on standard input with --pin-stdin. Exit 0 when a card was read, 1 when
// none was or it was refused, 2 on a usage error.
int RunCardCommand(int argc, char** argv);

// Answers the card layer from standard input (PIN and check value, one line each, when
// fromStdin; without echo on a terminal) and reports its messages on standard error. Every
// command that reads the card uses it: one PIN attempt per run, whatever standard input holds
// after the PIN, and the check value is read only when the server asks for it.
class ConsoleCardOwner : public AuthOwner {
public:
    explicit ConsoleCardOwner(bool fromStdin) : fromStdin_(fromStdin) {}

    bool AskCardPin(CardPinMode mode, int triesLeft, std::string& pin, std::string& newPin) override;
    bool AskCardCheckValue(std::string& value) override;
    void ShowAuthMessage(const std::string& text, bool error) override;
    void ShowAuthStatus(const std::string& text) override;
    bool OneReadPerRun() const override { return true; }

    // A message was shown: the card was refused or an operation failed.
    bool Failed() const { return failed_; }
    // The latest message shown (the reason of a refusal).
    const std::string& LastMessage() const { return lastMessage_; }

private:
    bool fromStdin_;
    bool pinTaken_ = false;
    bool failed_ = false;
    std::string lastMessage_;
};

// Polls every reader until a card is in use, as the window's card poll does. False (with the
// reason on standard error) when no card came within waitSeconds or the card was refused.
bool WaitForAuthCard(AuthCard& card, ConsoleCardOwner& owner, int waitSeconds);
