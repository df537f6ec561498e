#pragma once
// The card PIN dialog "卡片密码": the current PIN (verify mode), or the current PIN and a new one
// entered twice (change mode). Only digits, at most 16, masked with "#"; the caption names the
// remaining tries.
#include "auth/authowner.h"
#include "ui/shell/baseform.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

class TfrmCardPsw : public TfrmBaseDialog {
    Q_OBJECT
public:
    TfrmCardPsw(QWidget* parent, CardPinMode mode, int triesLeft);

    // The digits entered (valid after OK).
    std::string Pin() const;
    std::string NewPin() const;

protected:
    bool CanAccept() override;

private:
    QLineEdit* AddPinEdit(const char* name, const QString& label);
    void ShowCharacters(bool show);

    CardPinMode mode_;
    QLineEdit* lbledtCardPsw_ = nullptr;
    QLineEdit* lbledtCardPswNew_ = nullptr;
    QLineEdit* lbledtCardPswNew2_ = nullptr;
    QCheckBox* chkShowChar_ = nullptr;
};

// The card check-value dialog "输入授权码" of maintenance cards: one edit of at most 20
// characters.
class TfrmV2CardAuthCodeDlg : public TfrmBaseDialog {
    Q_OBJECT
public:
    explicit TfrmV2CardAuthCodeDlg(QWidget* parent);
    std::string AuthCode() const;

private:
    QLineEdit* edtAuthCode_;
};
