#pragma once
// "增加应用程序目录" (also "修改文件名称"): one name in edtDir; OK only with a non-blank name.
#include "ui/shell/baseform.h"

class QLineEdit;

class TfrmAppDirDlg : public TfrmBaseDialog {
    Q_OBJECT
public:
    TfrmAppDirDlg(QWidget* parent, const QString& caption, const QString& initialText);
    // The trimmed name.
    QString Name() const;

protected:
    bool CanAccept() override;

private:
    QLineEdit* edtDir_;
};
