#pragma once
// What the card layer asks of whoever drives it: the main window answers with dialogs and
// message boxes, the command line with standard input and standard error, tests directly.
// Every call comes on the thread that runs the card operation.
#include "auth/cardinfo.h"

class AuthCard;

#include <string>
#include <vector>

enum class CardPinMode { Verify, Change };

class AuthOwner {
public:
    virtual ~AuthOwner() = default;

    // The card PIN dialog. Verify mode fills pin; change mode fills pin and newPin (already
    // confirmed). False when the operator cancels.
    virtual bool AskCardPin(CardPinMode mode, int triesLeft, std::string& pin,
                            std::string& newPin) = 0;

    // A command reads the card once per run: one PIN attempt (a script whose PIN is wrong must
    // not use up the card's tries), and a card that failed is not waited for. The window asks
    // again after a wrong PIN until the operator cancels or the card is blocked, and its poll
    // reads a card again once the server that could not be reached answers.
    virtual bool OneReadPerRun() const { return false; }

    // The card check-value dialog ("输入授权码") of maintenance cards. False when cancelled.
    virtual bool AskCardCheckValue(std::string& value) = 0;

    // An information (error false) or error box.
    virtual void ShowAuthMessage(const std::string& text, bool error) = 0;

    // Status panel text while an online operation runs.
    virtual void ShowAuthStatus(const std::string& text) {}

    // The readers that belong to the PC/SC download page, after each poll.
    virtual void PcscDownloadReaders(const std::vector<std::string>& readers) {}

    // A counted card lost one use (the remaining-uses labels follow).
    virtual void CardUsesChanged(const CARD_INFO& info) {}

    // A second-generation answer's CARD element was kept for the window caption (called with
    // the card lock held).
    virtual void AnswerCardChanged(const AuthCard& card) {}
};
