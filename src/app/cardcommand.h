#pragma once
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <string>

// "tdtool --card [--pin-stdin] [--wait SECONDS]": waits for an authorisation card in any
// reader, reads it as the window's card poll does and prints the card as one JSON object on
// standard output. Second-generation cards take their PIN (and, when the server asks, the card
// check value) as lines on standard input with --pin-stdin. Exit 0 when a card was read.
int RunCardCommand(int argc, char** argv);

// Answers the card layer from standard input (PIN and check value, one line each, when
// fromStdin) and reports its messages on standard error.
class ConsoleCardOwner : public AuthOwner {
public:
    explicit ConsoleCardOwner(bool fromStdin) : fromStdin_(fromStdin) {}

    bool AskCardPin(CardPinMode mode, int triesLeft, std::string& pin, std::string& newPin) override;
    bool AskCardCheckValue(std::string& value) override;
    void ShowAuthMessage(const std::string& text, bool error) override;
    void ShowAuthStatus(const std::string& text) override;

    // A message was shown: the card was refused or an operation failed.
    bool Failed() const { return failed_; }

private:
    bool NextLine(std::string& line);

    bool fromStdin_;
    bool failed_ = false;
};

// Polls every reader until a card is in use, as the window's card poll does. False (with the
// reason on standard error) when no card came within waitSeconds or the card was refused.
bool WaitForAuthCard(AuthCard& card, ConsoleCardOwner& owner, int waitSeconds);
