#include "ui/auth/cardwindow.h"

#include "auth/cardcaption.h"
#include "auth/cardpin.h"
#include "auth/cardpoll.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "identity/identitywrite.h"
#include "ui/auth/cardpswdlg.h"
#include "ui/auth/cardrightscontrols.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <map>
#include <string>

namespace {

using enum StringId;

// A name may stand for a control of the main window and one of a window it owns ("更多下载"
// has its own chkSN and chkWriteDB): every control of that name follows the card.
template <typename T>
QList<T*> Controls(QWidget* root, const char* name)
{
    return root->findChildren<T*>(name);
}

void SetText(QWidget* root, const char* name, const QString& text)
{
    for (QLineEdit* edit : Controls<QLineEdit>(root, name))
        edit->setText(text);
    for (QLabel* label : Controls<QLabel>(root, name))
        label->setText(text);
}

// Enables or disables a control; a disabled check box is also cleared.
void SetAllowed(QWidget* root, const char* name, bool allowed)
{
    for (QWidget* control : Controls<QWidget>(root, name)) {
        control->setEnabled(allowed);
        if (!allowed) {
            if (auto* box = qobject_cast<QCheckBox*>(control))
                box->setChecked(false);
        }
    }
}

bool BatchWindowOpen()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "TfrmBatchDownloadDlg" && window->isVisible())
            return true;
    }
    return false;
}

} // namespace

CardWindow::CardWindow(TfrmMainForm& form) : QObject(&form), form_(form), identity_(card_, *this)
{
    setObjectName("CardWindow");
    tmCard_.setObjectName("tmCard");
    tmCard_.setSingleShot(true);
    connect(&tmCard_, &QTimer::timeout, this, &CardWindow::PollTick);
}

CardWindow::~CardWindow()
{
    closing_ = true;
    if (CurrentIdentityAuthority() == &identity_)
        SetIdentityAuthority(nullptr);
    tmCard_.stop();
    // A poll may be waiting for the user-interface thread: keep serving it until it ends.
    while (!workerDone_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (worker_.joinable())
        worker_.join();
    // A write that holds the card (and this window's identity authority) ends first.
    HoldCard();
}

std::unique_lock<std::recursive_mutex> CardWindow::HoldCard()
{
    std::unique_lock<std::recursive_mutex> hold(card_.Lock(), std::try_to_lock);
    while (!hold.owns_lock()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        hold.try_lock();
    }
    return hold;
}

void CardWindow::StartPolling()
{
    stopped_ = false;
    if (!polling_ && !tmCard_.isActive())
        tmCard_.start(kPollIntervalMs);
}

void CardWindow::StopPolling()
{
    stopped_ = true;
    tmCard_.stop();
}

void CardWindow::BeginClosing()
{
    closing_ = true;
    StopPolling();
}

void CardWindow::PollTick()
{
    if (polling_ || closing_)
        return;
    polling_ = true;
    workerDone_ = false;
    if (worker_.joinable())
        worker_.join();
    const bool force = forceApply_;
    forceApply_ = false;
    worker_ = std::thread([this, force] {
        const bool changed = CardPoll(card_, *this, force);
        workerDone_ = true;
        if (!closing_)
            PostToGuiThread(this, [this, changed] { PollDone(changed); });
    });
}

void CardWindow::PcscDownloadReaders(const std::vector<std::string>& readers)
{
    QStringList names;
    for (const std::string& reader : readers)
        names << QString::fromStdString(reader);
    if (!closing_)
        PostToGuiThread(this, [this, names] { emit PcscReadersListed(names); });
}

void CardWindow::PollDone(bool changed)
{
    if (worker_.joinable())
        worker_.join();
    polling_ = false;
    if (changed)
        Apply();
    if (!stopped_ && !closing_)
        tmCard_.start(kPollIntervalMs);
}

void CardWindow::Apply()
{
    std::unique_lock<std::recursive_mutex> hold(card_.Lock(), std::try_to_lock);
    if (!hold.owns_lock()) {
        // Someone is using the card; the next poll applies it.
        forceApply_ = true;
        return;
    }
    ApplyLocked();
    hold.unlock();
    emit CardApplied();
}

void CardWindow::ApplyLocked()
{
    WireControls();
    QWidget* root = &form_;
    const CARD_INFO& info = card_.info;
    const bool hasCard = card_.inUse && info.kind != kCardNone;

    if (!hasCard) {
        for (const char* name : CardlessDisabledControls())
            SetAllowed(root, name, false);
    }
    // A control governed by several rights (cobType) is allowed when any of them is granted.
    std::map<std::string, bool> allowed;
    for (const CARD_RIGHT_CONTROLS& row : CardRightControls()) {
        for (const char* name : row.controls)
            allowed[name] = allowed[name] || (hasCard && HasCardRight(info, row.right));
    }
    for (const auto& [name, on] : allowed)
        SetAllowed(root, name.c_str(), on);

    // Writing the CID ticks both CID boxes; only the "changeable" right lets the operator untick.
    const bool writeCid = hasCard && HasCardRight(info, kRightWriteCid);
    const bool cidChangeable = writeCid && HasCardRight(info, kRightCidChangeable);
    for (const char* name : {"chkSetCID", "chkCID"}) {
        for (QCheckBox* box : Controls<QCheckBox>(root, name)) {
            box->setChecked(writeCid);
            box->setEnabled(cidChangeable);
        }
    }
    if (hasCard && HasCardRight(info, kRightWriteDbForced)) {
        for (QCheckBox* box : Controls<QCheckBox>(root, "chkWriteDB"))
            box->setChecked(true);
    }
    auto* setSn = root->findChild<QWidget*>("btnSetSN");
    if (setSn)
        setSn->setEnabled(hasCard && IdentityWriteAllowed(info));
    SetAllowed(root, "btnMoreDownload", setSn && setSn->isEnabled());
    SetAllowed(root, "btnModifyPinPsw", CardPinChangeAvailable(card_));

    SetText(root, "labCardType", Utf8(info.typeText));
    SetText(root, "lblCardValidTime", DisplayText(info.validTime));
    if (auto* group = root->findChild<QGroupBox*>("gbCardInfo"))
        group->setTitle(Utf8(CardGroupCaption(card_)));
    SetText(root, "edtCardSN", DisplayText(info.cardSn));
    SetText(root, "edtCardCustomerName", DisplayText(info.customerName));
    SetText(root, "edtValidTime", DisplayText(info.validTime));
    SetText(root, "edtCardCID", DisplayText(DisplayedCid(info)));
    form_.SetCardCaption(DisplayText(CardWindowCaption(card_)));
    counted_ = card_.inUse && info.counted;
    remaining_ = info.remaining;
    ShowRemainingUses();
    // The identity write (page, "更多下载", the download job's identity step) uses this card.
    SetIdentityAuthority(&identity_);
    if (hasCard && BatchWindowOpen())
        form_.Information(Str(S_CARD_BATCH_CHANGED));
}

void CardWindow::ShowRemainingUses()
{
    for (const char* name : {"labTimes1", "labTimes2"}) {
        for (QLabel* label : Controls<QLabel>(&form_, name)) {
            label->setVisible(counted_);
            label->setStyleSheet("color: red");
            label->setText(Utf8(StrPrintf(LoadStr(S_CARD_REMAINING_FMT), remaining_)));
        }
    }
}

void CardWindow::WireControls()
{
    auto* button = form_.findChild<QAbstractButton*>("btnModifyPinPsw");
    if (button && !button->property("cardWired").toBool()) {
        button->setProperty("cardWired", true);
        connect(button, &QAbstractButton::clicked, this, &CardWindow::ChangePin);
    }
}

void CardWindow::ChangePin()
{
    bool available = false;
    {
        std::unique_lock<std::recursive_mutex> hold = HoldCard();
        ChangeCardPin(card_, *this);
        // The poll writes the card record under the lock: read it before letting go.
        available = CardPinChangeAvailable(card_);
    }
    SetAllowed(&form_, "btnModifyPinPsw", available);
}

bool CardWindow::AskCardPin(CardPinMode mode, int triesLeft, std::string& pin, std::string& newPin)
{
    if (closing_)
        return false;
    return SendToGuiThread(this, [&] {
        TfrmCardPsw dialog(&form_, mode, triesLeft);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        pin = dialog.Pin();
        newPin = dialog.NewPin();
        return true;
    });
}

bool CardWindow::AskCardCheckValue(std::string& value)
{
    if (closing_)
        return false;
    return SendToGuiThread(this, [&] {
        TfrmV2CardAuthCodeDlg dialog(&form_);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        value = dialog.AuthCode();
        return true;
    });
}

void CardWindow::ShowAuthMessage(const std::string& text, bool error)
{
    if (closing_)
        return;
    SendToGuiThread(this, [&] {
        if (error)
            form_.Error(Utf8(text));
        else
            form_.Information(Utf8(text));
    });
}

void CardWindow::ShowAuthStatus(const std::string& text)
{
    if (closing_)
        return;
    const QString status = Utf8(text);
    PostToGuiThread(this, [this, status] { form_.SetStatusMessage(status); });
}

void CardWindow::CardUsesChanged(const CARD_INFO& info)
{
    if (closing_)
        return;
    // The card's user may hold the card lock for its whole run: the labels take the count from
    // the notice rather than from the card.
    const bool counted = info.counted;
    const int remaining = info.remaining;
    PostToGuiThread(this, [this, counted, remaining] {
        counted_ = counted;
        remaining_ = remaining;
        ShowRemainingUses();
    });
}

void CardWindow::AnswerCardChanged(const AuthCard& card)
{
    if (closing_)
        return;
    // Made here, under the card lock the caller holds; shown on the window's thread.
    const QString caption = DisplayText(CardWindowCaption(card));
    PostToGuiThread(this, [this, caption] { form_.SetCardCaption(caption); });
}
