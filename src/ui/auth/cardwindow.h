#pragma once
// The authorisation card in the main window: the card poll timer tmCard (333 ms, stopped while
// jobs run), the card record the window owns, and the window's answers to the card layer (the
// PIN and check-value dialogs, message boxes, status text). The poll runs on a worker thread so
// that a slow reader or server never freezes the window; whatever it asks of the operator is
// shown on the user-interface thread. After a poll that changed the card, the card is applied
// to the window: every control of the rights table, the captions and the remaining-uses labels.
#include "auth/authcard.h"
#include "auth/authowner.h"
#include "auth/identitycardauthority.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

class QWidget;
class TfrmMainForm;

class CardWindow : public QObject, public AuthOwner {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 333;

    explicit CardWindow(TfrmMainForm& form);
    ~CardWindow() override;

    // The card the whole program uses; hold card.Lock() while talking to it.
    AuthCard& Card() { return card_; }
    // The card lock for code on the user-interface thread: waits while handling events, so that
    // a poll that needs the operator (PIN dialog) can finish meanwhile.
    std::unique_lock<std::recursive_mutex> HoldCard();

    void StartPolling();
    void StopPolling();
    // The window closes: no further poll, and the operator is asked nothing more (a PIN or
    // check-value request of a running job is answered as cancelled).
    void BeginClosing();
    // Applies the card to the window now.
    void Apply();
    // btnModifyPinPsw: change the second-generation card's PIN.
    void ChangePin();

    // AuthOwner, callable from any thread.
    bool AskCardPin(CardPinMode mode, int triesLeft, std::string& pin, std::string& newPin) override;
    bool AskCardCheckValue(std::string& value) override;
    void ShowAuthMessage(const std::string& text, bool error) override;
    void ShowAuthStatus(const std::string& text) override;
    void CardUsesChanged(const CARD_INFO& info) override;
    void AnswerCardChanged(const AuthCard& card) override;
    void PcscDownloadReaders(const std::vector<std::string>& readers) override;

signals:
    // The card was applied to the window (pages that follow the card re-read it).
    void CardApplied();
    // The readers of the PC/SC download page after a poll (on the user-interface thread).
    void PcscReadersListed(const QStringList& readers);

private:
    void PollTick();
    void PollDone(bool changed);
    void ApplyLocked();
    void ShowRemainingUses();
    void WireControls();

    TfrmMainForm& form_;
    AuthCard card_;
    // The identity write's view of card_, registered as the program's identity authority.
    IdentityCardAuthority identity_;
    // The remaining-uses labels: the card is counted, and its remaining uses.
    bool counted_ = false;
    int remaining_ = 0;
    QTimer tmCard_;
    std::thread worker_;
    bool polling_ = false;
    bool stopped_ = true;
    bool forceApply_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> workerDone_{true};
};
