#pragma once
// "选择用户目录": one of the terminal's user directories, to add it to the task tree.
#include "ui/shell/baseform.h"

#include <QStringList>

class QComboBox;

class TfrmSelectUserDirDlg : public TfrmBaseDialog {
    Q_OBJECT
public:
    TfrmSelectUserDirDlg(QWidget* parent, const QStringList& userDirectories);
    QString Chosen() const;

protected:
    bool CanAccept() override;

private:
    QComboBox* cobUserDir_;
};
