/*
 * Asks for one name in a line edit pre-filled with initialText. Name trims it, and CanAccept
 * refuses an empty or all-whitespace name, so OK cannot close the dialog then.
 */
#include "ui/package/appdirdlg.h"

#include <QLineEdit>
#include <QVBoxLayout>

TfrmAppDirDlg::TfrmAppDirDlg(QWidget* parent, const QString& caption, const QString& initialText)
    : TfrmBaseDialog(parent)
{
    setObjectName("TfrmAppDirDlg");
    setWindowTitle(caption);
    edtDir_ = new QLineEdit(initialText, this);
    edtDir_->setObjectName("edtDir");
    edtDir_->setMinimumWidth(260);
    ClientLayout()->addWidget(edtDir_);
}

QString TfrmAppDirDlg::Name() const
{
    return edtDir_->text().trimmed();
}

bool TfrmAppDirDlg::CanAccept()
{
    return !Name().isEmpty();
}
