/*
 * Two modal dialogs built on TfrmBaseDialog that collect card secrets. TfrmCardPsw adds one PIN
 * edit in verify mode; change mode adds two new-PIN edits and a show-characters box. Its CanAccept
 * override checks the entries, and Pin and NewPin read the edits afterwards. TfrmV2CardAuthCodeDlg
 * holds a single length-capped edit that AuthCode returns.
 */
#include "ui/auth/cardpswdlg.h"

#include "ui/shell/displaytext.h"
#include "ui/shell/messageboxes.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

using enum StringId;

constexpr int kMaxPinLength = 16;
constexpr int kMaxAuthCodeLength = 20;

// Empty text returns false, so an empty PIN is refused; only ASCII 0-9 count as digits.
bool AllDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

TfrmCardPsw::TfrmCardPsw(QWidget* parent, CardPinMode mode, int triesLeft)
    : TfrmBaseDialog(parent), mode_(mode)
{
    setObjectName("TfrmCardPsw");
    const StringId caption = mode == CardPinMode::Verify ? S_CARD_PIN_VERIFY_FMT : S_CARD_PIN_CHANGE_FMT;
    // The caption's format string receives the remaining-tries count.
    setWindowTitle(QString::asprintf(LoadStr(caption), triesLeft));
    lbledtCardPsw_ = AddPinEdit("lbledtCardPsw", Str(S_CARD_PIN));
    if (mode == CardPinMode::Change) {
        lbledtCardPswNew_ = AddPinEdit("lbledtCardPswNew", Str(S_CARD_NEW_PIN));
        lbledtCardPswNew2_ = AddPinEdit("lbledtCardPswNew2", Str(S_CARD_NEW_PIN_AGAIN));
        chkShowChar_ = new QCheckBox(Str(S_CARD_PIN_SHOW), this);
        chkShowChar_->setObjectName("chkShowChar");
        ClientLayout()->addWidget(chkShowChar_);
        // The toggle affects only the two new-PIN edits; the current PIN stays masked.
        connect(chkShowChar_, &QCheckBox::toggled, this, &TfrmCardPsw::ShowCharacters);
    }
    OkButton()->setDefault(true);
    lbledtCardPsw_->setFocus();
    CentreOnScreen();
}

QLineEdit* TfrmCardPsw::AddPinEdit(const char* name, const QString& label)
{
    auto* caption = new QLabel(label, this);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMaxLength(kMaxPinLength);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet("lineedit-password-character: 35");  // '#'
    // The validator allows only digits while typing but accepts an empty field. AllDigits rejects
    // the empty field at OK.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    caption->setBuddy(edit);
    ClientLayout()->addWidget(caption);
    ClientLayout()->addWidget(edit);
    return edit;
}

void TfrmCardPsw::ShowCharacters(bool show)
{
    for (QLineEdit* edit : {lbledtCardPswNew_, lbledtCardPswNew2_}) {
        if (edit)
            edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    }
}

// Checks run in order. The current PIN comes first, and verify mode stops there. Next the new PIN
// must be digits, then the confirmation must equal it: "1234" against "1243" shows the mismatch
// box and focuses the confirmation. Only the mismatch shows a box; the other failures just move
// focus.
bool TfrmCardPsw::CanAccept()
{
    if (!AllDigits(lbledtCardPsw_->text())) {
        lbledtCardPsw_->setFocus();
        return false;
    }
    if (mode_ == CardPinMode::Verify)
        return true;
    if (!AllDigits(lbledtCardPswNew_->text())) {
        lbledtCardPswNew_->setFocus();
        return false;
    }
    if (lbledtCardPswNew2_->text() != lbledtCardPswNew_->text()) {
        ErrorBox(this, Str(S_CARD_PIN_MISMATCH));
        lbledtCardPswNew2_->setFocus();
        return false;
    }
    return true;
}

std::string TfrmCardPsw::Pin() const
{
    return lbledtCardPsw_->text().toStdString();
}

std::string TfrmCardPsw::NewPin() const
{
    // The edit exists only in change mode; in verify mode this returns an empty string.
    return lbledtCardPswNew_ ? lbledtCardPswNew_->text().toStdString() : std::string();
}

TfrmV2CardAuthCodeDlg::TfrmV2CardAuthCodeDlg(QWidget* parent) : TfrmBaseDialog(parent)
{
    setObjectName("TfrmV2CardAuthCodeDlg");
    setWindowTitle(Str(S_CARD_AUTH_CODE_TITLE));
    auto* caption = new QLabel(Str(S_CARD_AUTH_CODE), this);
    edtAuthCode_ = new QLineEdit(this);
    edtAuthCode_->setObjectName("edtAuthCode");
    // The length is capped at 20 characters, and there is no validator, so any characters are
    // accepted.
    edtAuthCode_->setMaxLength(kMaxAuthCodeLength);
    caption->setBuddy(edtAuthCode_);
    ClientLayout()->addWidget(caption);
    ClientLayout()->addWidget(edtAuthCode_);
    OkButton()->setDefault(true);
    CentreOnScreen();
}

std::string TfrmV2CardAuthCodeDlg::AuthCode() const
{
    return edtAuthCode_->text().toStdString();
}
