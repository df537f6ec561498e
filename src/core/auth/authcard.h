#pragma once
// The authorisation card as the program holds it: one instance, owned by the main window (or
// by a headless command), shared by every operation that talks to the card. The card lock
// serialises the poll with the identity write, the maintenance commands and the online
// requests; it is recursive so that an operation holding it may call another that takes it.
#include "auth/cardinfo.h"
#include "auth/pcscreader.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

class AuthCard {
public:
    AuthCard() = default;
    ~AuthCard();
    AuthCard(const AuthCard&) = delete;
    AuthCard& operator=(const AuthCard&) = delete;

    std::recursive_mutex& Lock() { return lock_; }

    // The card record (kind kCardNone while no card is in use).
    CARD_INFO info;
    // The reader holding the card in use; valid while inUse.
    READER_HANDLE reader;
    bool inUse = false;
    // Second generation: remaining PIN tries as the card last reported them (-2 when the PIN
    // dialog was cancelled).
    int pinTries = 0;
    // The card check value the operator entered for a maintenance card; kept until the card is
    // removed. Never logged or shown.
    std::string checkValue;
    // The CARD element of the last second-generation answer, for the window caption.
    std::string answerCard;
    // Power-on failed on a reader during the last poll ("上电失败" joins the caption).
    bool powerOnFailed = false;
    // The first poll always counts as a change.
    bool polledOnce = false;
    // Readers whose card the operator turned down (PIN cancelled, blocked or refused after the
    // PIN): they are not read again until their card has been taken out.
    std::vector<std::string> rejectedReaders;
    // The current read involved the operator (PIN dialog or the blocked-card message).
    bool pinAsked = false;
    // The current read failed because the authorisation server could not be reached.
    bool serverUnreachable = false;
    // Readers whose card failed that way: not read again until their card has been taken out
    // or the server accepts connections again (probed at most every few seconds).
    std::vector<std::string> serverWaitReaders;
    std::chrono::steady_clock::time_point nextServerProbe{};

    // Releases the reader and forgets the card (kind 0, texts empty).
    void Forget();

private:
    std::recursive_mutex lock_;
};
